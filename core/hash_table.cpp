#include "hash_table.h"

#include <stdlib.h>
#include <string.h>

void* (*hash_table_malloc)(size_t size) = malloc;

namespace {

const int32_t kInitialBuckets = 4;
const int32_t kInitialShift = 28;  // index bits 28..29 of the spread key sum
const uint32_t kKeySpreader = 1103515245u;

// Keys are copied right after the fields; keep them pointer-aligned.
static_assert(sizeof(HashEntry) % alignof(void*) == 0, "inline key must stay aligned");

inline uint32_t string_key_hash(const char* text) {
    uint32_t h = 0;
    for (; *text; ++text) {
        h = h * 9u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
    }
    return h;
}

// The key's bytes are summed as signed values, not read as a number.
inline int32_t fixed_key_sum(const void* key, int32_t size) {
    const signed char* bytes = static_cast<const signed char*>(key);
    int32_t sum = 0;
    for (int32_t i = 0; i < size; ++i) sum += bytes[i];
    return sum;
}

inline int fixed_key_index(const HashTable* table, int32_t sum) {
    const int32_t spread = static_cast<int32_t>(static_cast<uint32_t>(sum) * kKeySpreader);
    return (spread >> table->index_shift) & table->index_mask;
}

inline int entry_index(const HashTable* table, const HashEntry* entry) {
    return hash_table_bucket_index(table, hash_entry_key(entry));
}

void hash_table_grow(HashTable* table) {
    // At 2^30 buckets the spread sum has no index bits left to give.
    if (table->index_shift < 2) return;
    const int32_t old_count = table->bucket_count;
    const int32_t new_count = old_count * 4;
    HashEntry** new_array = static_cast<HashEntry**>(
        hash_table_malloc(sizeof(HashEntry*) * static_cast<size_t>(new_count)));
    // Keep working at this size; entry_count stays at grow_at, so the next insertion retries.
    if (!new_array) return;
    for (int32_t i = 0; i < new_count; ++i) new_array[i] = nullptr;

    HashEntry** old_array = table->bucket_array;
    table->bucket_array = new_array;
    table->bucket_count = new_count;
    table->grow_at = static_cast<int32_t>(3u * static_cast<uint32_t>(new_count));
    table->index_shift -= 2;
    table->index_mask = table->index_mask * 4 + 3;

    for (int32_t i = 0; i < old_count; ++i) {
        while (HashEntry* entry = old_array[i]) {
            old_array[i] = entry->next;
            HashEntry** bucket = &new_array[entry_index(table, entry)];
            entry->bucket = bucket;
            entry->next = *bucket;
            *bucket = entry;
        }
    }
    if (old_array != table->inline_buckets) free(old_array);
}

HashEntry* add_entry(HashTable* table, HashEntry** bucket, const void* key, size_t key_bytes,
                     int* is_new) {
    *is_new = 1;
    HashEntry* entry = static_cast<HashEntry*>(hash_table_malloc(sizeof(HashEntry) + key_bytes));
    if (!entry) return nullptr;
    entry->next = *bucket;
    entry->table = table;
    entry->bucket = bucket;
    entry->value = nullptr;
    memcpy(entry + 1, key, key_bytes);
    *bucket = entry;
    table->entry_count += 1;
    if (static_cast<uint32_t>(table->entry_count) >= static_cast<uint32_t>(table->grow_at)) {
        hash_table_grow(table);
    }
    return entry;
}

HashEntry* string_find(HashTable* table, const void* key) {
    const char* text = static_cast<const char*>(key);
    HashEntry* entry =
        table->bucket_array[string_key_hash(text) & static_cast<uint32_t>(table->index_mask)];
    for (; entry; entry = entry->next) {
        if (strcmp(static_cast<const char*>(hash_entry_key(entry)), text) == 0) return entry;
    }
    return nullptr;
}

HashEntry* string_add(HashTable* table, const void* key, int* is_new) {
    const char* text = static_cast<const char*>(key);
    HashEntry** bucket =
        &table->bucket_array[string_key_hash(text) & static_cast<uint32_t>(table->index_mask)];
    for (HashEntry* entry = *bucket; entry; entry = entry->next) {
        if (strcmp(static_cast<const char*>(hash_entry_key(entry)), text) == 0) {
            *is_new = 0;
            return entry;
        }
    }
    return add_entry(table, bucket, key, strlen(text) + 1, is_new);
}

// kSize > 0 bakes the key size in (the module's 4- and 8-byte tables);
// 0 reads it from the table.
template <int32_t kSize>
inline int32_t fixed_size(const HashTable* table) {
    return kSize > 0 ? kSize : table->key_size;
}

template <int32_t kSize>
inline int32_t key_sum(const void* key, int32_t size) {
    return fixed_key_sum(key, size);
}

// Written out so the hot sizes hash without a loop.
template <>
inline int32_t key_sum<4>(const void* key, int32_t) {
    const signed char* b = static_cast<const signed char*>(key);
    return b[0] + b[1] + b[2] + b[3];
}

// Index of a key of kSize bytes (0: the table's size) at the table's current size.
template <int32_t kSize>
inline int fixed_index(const HashTable* table, const void* key) {
    return fixed_key_index(table, key_sum<kSize>(key, fixed_size<kSize>(table)));
}

// 8-byte keys are object addresses. Their byte sum takes only about 2000 values, so with
// thousands of code objects the chains would grow long: the address is mixed instead, and the
// index is the top bits of the mix (the same bits the growth rule assumes: index_shift + 2 and
// log2(bucket_count) add up to 32).
inline uint32_t address_key_mix(const void* key) {
    uint64_t x;
    memcpy(&x, key, sizeof x);
    // A 64-bit finaliser: every input bit reaches the top bits, whatever the alignment and
    // spacing of the objects.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return static_cast<uint32_t>(x >> 32);
}

inline int address_key_index(const HashTable* table, const void* key) {
    return static_cast<int>((address_key_mix(key) >> (table->index_shift + 2)) &
                            static_cast<uint32_t>(table->index_mask));
}

template <>
inline int fixed_index<8>(const HashTable* table, const void* key) {
    return address_key_index(table, key);
}

template <int32_t kSize>
HashEntry* fixed_find(HashTable* table, const void* key) {
    const int32_t size = fixed_size<kSize>(table);
    HashEntry* entry = table->bucket_array[fixed_index<kSize>(table, key)];
    for (; entry; entry = entry->next) {
        if (memcmp(hash_entry_key(entry), key, static_cast<size_t>(size)) == 0) return entry;
    }
    return nullptr;
}

template <int32_t kSize>
HashEntry* fixed_add(HashTable* table, const void* key, int* is_new) {
    const int32_t size = fixed_size<kSize>(table);
    HashEntry** bucket = &table->bucket_array[fixed_index<kSize>(table, key)];
    for (HashEntry* entry = *bucket; entry; entry = entry->next) {
        if (memcmp(hash_entry_key(entry), key, static_cast<size_t>(size)) == 0) {
            *is_new = 0;
            return entry;
        }
    }
    return add_entry(table, bucket, key, static_cast<size_t>(size), is_new);
}

// A deleted table answers nothing until it is initialised again.
HashEntry* deleted_find(HashTable*, const void*) { return nullptr; }

HashEntry* deleted_add(HashTable*, const void*, int* is_new) {
    *is_new = 0;
    return nullptr;
}

void make_empty(HashTable* table) {
    table->bucket_array = table->inline_buckets;
    for (int32_t i = 0; i < kInitialBuckets; ++i) table->inline_buckets[i] = nullptr;
    table->bucket_count = kInitialBuckets;
    table->entry_count = 0;
    table->grow_at = 3 * kInitialBuckets;
    table->index_shift = kInitialShift;
    table->index_mask = kInitialBuckets - 1;
}

}  // namespace

void hash_table_init(HashTable* table, int key_size) {
    make_empty(table);
    table->key_size = key_size;
    if (key_size == 0) {
        table->find_op = string_find;
        table->add_op = string_add;
    } else if (key_size == 4) {
        table->find_op = fixed_find<4>;
        table->add_op = fixed_add<4>;
    } else if (key_size == 8) {
        table->find_op = fixed_find<8>;
        table->add_op = fixed_add<8>;
    } else {
        table->find_op = fixed_find<0>;
        table->add_op = fixed_add<0>;
    }
}

void hash_entry_delete(HashEntry* entry) {
    HashEntry** link = entry->bucket;
    while (*link != entry) link = &(*link)->next;
    *link = entry->next;
    entry->table->entry_count -= 1;
    free(entry);
}

void hash_table_delete(HashTable* table) {
    for (int32_t i = 0; i < table->bucket_count; ++i) {
        HashEntry* entry = table->bucket_array[i];
        while (entry) {
            HashEntry* next = entry->next;
            free(entry);
            entry = next;
        }
    }
    if (table->bucket_array != table->inline_buckets) free(table->bucket_array);
    // Leave an empty shape behind so a walk or a second delete stays harmless.
    make_empty(table);
    table->find_op = deleted_find;
    table->add_op = deleted_add;
}

HashEntry* hash_table_first(HashTable* table, HashCursor* cursor) {
    return hash_table_first_from(table, cursor, 0);
}

HashEntry* hash_table_first_from(HashTable* table, HashCursor* cursor, int32_t bucket_index) {
    cursor->table = table;
    cursor->bucket_index = bucket_index < 0 ? 0 : bucket_index;
    cursor->next_entry = nullptr;
    return hash_table_next(cursor);
}

HashEntry* hash_table_next(HashCursor* cursor) {
    while (!cursor->next_entry) {
        const HashTable* table = cursor->table;
        if (cursor->bucket_index >= table->bucket_count) return nullptr;
        cursor->next_entry = table->bucket_array[cursor->bucket_index];
        cursor->bucket_index += 1;
    }
    HashEntry* entry = cursor->next_entry;
    cursor->next_entry = entry->next;
    return entry;
}

int hash_table_bucket_index(const HashTable* table, const void* key) {
    if (table->key_size == 0) {
        return static_cast<int>(string_key_hash(static_cast<const char*>(key)) &
                                static_cast<uint32_t>(table->index_mask));
    }
    if (table->key_size == 8) return address_key_index(table, key);
    return fixed_key_index(table, fixed_key_sum(key, table->key_size));
}
