// The core's keyed table: chained buckets, string keys or fixed-size keys,
// one allocation per entry with the key copied inline after the fields.
// The table owns its entries and key copies, never the values.
#ifndef QUORREL_CORE_HASH_TABLE_H
#define QUORREL_CORE_HASH_TABLE_H

#include <stddef.h>
#include <stdint.h>

struct HashTable;
struct HashEntry;

typedef HashEntry* (*HashFindOp)(HashTable* table, const void* key);
typedef HashEntry* (*HashAddOp)(HashTable* table, const void* key, int* is_new);

struct HashEntry {
    HashEntry* next;
    HashTable* table;
    HashEntry** bucket;  // the chain head holding this entry, so deletion needs no rehash
    void* value;         // never read or freed by the table
                         // key follows inline
};

struct HashTable {
    HashEntry** bucket_array;  // inline_buckets until the first growth
    HashEntry* inline_buckets[4];
    int32_t bucket_count;  // a power of 4
    int32_t entry_count;
    int32_t grow_at;      // 3 * bucket_count; compared as unsigned
    int32_t index_shift;  // index_shift + log2(bucket_count) == 30
    int32_t index_mask;   // bucket_count - 1
    int32_t key_size;     // 0: string keys; N > 0: N-byte keys
    HashFindOp find_op;
    HashAddOp add_op;
};

// An iteration in progress; lives on the caller's stack.
struct HashCursor {
    HashTable* table;
    int32_t bucket_index;  // next bucket to look at
    HashEntry* next_entry;
};

// Empties the table for the given key kind (0 = strings). Abandons, does not
// free, whatever the table held before.
void hash_table_init(HashTable* table, int key_size);

// key is the text for string tables, else the address of key_size bytes.
inline HashEntry* hash_table_find(HashTable* table, const void* key) {
    return table->find_op(table, key);
}

// Existing entry (*is_new = 0) or a new one with a null value (*is_new = 1).
// Null when the entry cannot be allocated (the table is then unchanged) or
// when the table has been deleted and not initialised again.
inline HashEntry* hash_table_find_or_add(HashTable* table, const void* key, int* is_new) {
    return table->add_op(table, key, is_new);
}

// Unlinks and frees the entry; the value is the caller's.
void hash_entry_delete(HashEntry* entry);

// Frees every entry (not the values) and a grown bucket array. Until the next
// hash_table_init the table is empty and every lookup and insertion answers null.
void hash_table_delete(HashTable* table);

// Walk in ascending bucket order, chain order within a bucket. The entry just
// returned may be deleted; nothing else may be inserted or deleted mid-walk.
HashEntry* hash_table_first(HashTable* table, HashCursor* cursor);
HashEntry* hash_table_next(HashCursor* cursor);
// A walk that starts at the given bucket (hash_table_first starts at 0), so a walk broken off
// to delete entries can go on where it stopped.
HashEntry* hash_table_first_from(HashTable* table, HashCursor* cursor, int32_t bucket_index);
// The index of the bucket whose chain holds the entry.
inline int32_t hash_entry_bucket_index(const HashEntry* entry) {
    return static_cast<int32_t>(entry->bucket - entry->table->bucket_array);
}

// The inline key copy: the text for string tables.
inline const void* hash_entry_key(const HashEntry* entry) { return entry + 1; }

// The bucket the key maps to at the table's current size. String keys use the 9-times-plus-byte
// hash, 8-byte keys (object addresses) a multiplicative mix, other fixed sizes the spread sum of
// their bytes (which keeps line-number tables listing in the same order everywhere).
int hash_table_bucket_index(const HashTable* table, const void* key);

// Every entry and grown bucket array is allocated through this; the unit tests
// swap it to make allocation fail. Memory is released with free().
extern void* (*hash_table_malloc)(size_t size);

#endif
