/*
 * Tests a hash table keyed by strings (key size 0) or fixed-size byte keys, checking the bucket
 * each key kind gets, growth, lookup, insertion, deletion during a walk and behaviour when memory
 * runs out. Each test initialises the fixture's table itself. SetUp first fills it with 0xab bytes
 * and points hash_table_malloc at a limiting hook. TearDown restores malloc and deletes the table,
 * which for tests that already deleted it relies on a second delete being harmless. Keys come from
 * make_key, so tests parameterised over sizes 0, 3, 4 and 8 use the same indices for every kind.
 */
#include "hash_table.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Key i of a table of the given key size: a file name, a line number, an
// address-like 8-byte value, or i's low bytes for other sizes.
struct KeyBuffer {
    // Room for the longest generated name, such as "/src/mod12345.py" with its terminator, and for
    // any byte key.
    unsigned char bytes[32];
};

const void* make_key(int key_size, int i, KeyBuffer* buf) {
    // Zeroing terminates string keys and leaves the bytes past a short key at zero.
    memset(buf->bytes, 0, sizeof(buf->bytes));
    if (key_size == 0) {
        snprintf(reinterpret_cast<char*>(buf->bytes), sizeof(buf->bytes), "/src/mod%d.py", i);
    } else if (key_size == 8) {
        // Key 2 is base + 96: consecutive keys sit 48 bytes apart, like packed objects.
        uint64_t address = 0x7f3a12340000ull + static_cast<uint64_t>(i) * 48;
        memcpy(buf->bytes, &address, 8);
    } else {
        int32_t line = i + 1;
        memcpy(buf->bytes, &line, static_cast<size_t>(key_size < 4 ? key_size : 4));
    }
    return buf->bytes;
}

// Strings compare as text, byte keys over exactly key_size bytes.
bool key_equals(int key_size, const HashEntry* entry, const void* key) {
    if (key_size == 0) {
        return strcmp(static_cast<const char*>(hash_entry_key(entry)),
                      static_cast<const char*>(key)) == 0;
    }
    return memcmp(hash_entry_key(entry), key, static_cast<size_t>(key_size)) == 0;
}

HashEntry* add(HashTable* table, const void* key) {
    int is_new = -1;
    HashEntry* entry = hash_table_find_or_add(table, key, &is_new);
    // Every key passed to add must be new; meeting an existing key fails the test rather than
    // passing quietly.
    EXPECT_EQ(1, is_new);
    return entry;
}

HashEntry* add_line(HashTable* table, int32_t line) { return add(table, &line); }

HashEntry* find_line(HashTable* table, int32_t line) { return hash_table_find(table, &line); }

std::vector<HashEntry*> walk(HashTable* table) {
    std::vector<HashEntry*> seen;
    HashCursor cursor;
    // Entries come out in the table's walk order, which the order tests compare directly.
    for (HashEntry* e = hash_table_first(table, &cursor); e; e = hash_table_next(&cursor)) {
        seen.push_back(e);
    }
    return seen;
}

// Lines whose keys do not collide with the ones under test.
void fill_lines(HashTable* table, int count) {
    // An ASSERT failure returns from fill_lines at the first failed add.
    for (int i = 0; i < count; ++i) ASSERT_NE(nullptr, add_line(table, 100000 + i));
}

// Allocation hook: succeed `allow` more times, then fail (-1 = never fail).
int allocations_allowed = -1;
int allocations_refused = 0;

// Refusals are counted so tests can assert that exactly one allocation failed.
void* limited_malloc(size_t size) {
    if (allocations_allowed == 0) {
        ++allocations_refused;
        return nullptr;
    }
    if (allocations_allowed > 0) --allocations_allowed;
    return malloc(size);
}

class HashTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        memset(&table, 0xab, sizeof(table));  // init must not rely on a zeroed record
        allocations_allowed = -1;
        allocations_refused = 0;
        // Each test starts with unlimited allocations through the hook.
        hash_table_malloc = limited_malloc;
    }
    void TearDown() override {
        hash_table_malloc = malloc;
        hash_table_delete(&table);
    }
    HashTable table;
};

// ---- index rules ----

struct StringIndexCase {
    const char* key;
    int filler;  // entries added first to reach the size
    int bucket_count;
    int bucket;
};

// h starts at 0 and becomes 9 * h + byte: "abc" gives 97, 971, 8838. Since 8838 & 3 = 2 and 8838 &
// 15 = 6, the expected buckets equal h masked by bucket_count - 1. Bucket counts go 4, 16, 64,
// 256, 1024; up to 256 the low bits of -1 and 255 agree, so only the 1024-bucket case tells them
// apart (1023 against 255).
TEST_F(HashTableTest, StringKeysIndexByNineTimesPlusSignedByte) {
    const StringIndexCase cases[] = {
        {"abc", 0, 4, 2},  // h = 8838
        {"abc", 12, 16, 6},
        {"", 0, 4, 0},
        {"", 12, 16, 0},
        // Signed bytes: h = -1, not 255. Only shows from 1024 buckets on.
        {"\xff", 768, 1024, 1023},
    };
    for (const StringIndexCase& c : cases) {
        SCOPED_TRACE(std::string("key \"") + c.key + "\" at " + std::to_string(c.bucket_count));
        hash_table_init(&table, 0);
        KeyBuffer buf;
        // 12 fillers grow the table from 4 to 16 buckets; 768 grow it from 256 to 1024.
        for (int i = 0; i < c.filler; ++i) ASSERT_NE(nullptr, add(&table, make_key(0, i, &buf)));
        ASSERT_EQ(c.bucket_count, table.bucket_count);
        EXPECT_EQ(c.bucket, hash_table_bucket_index(&table, c.key));
        HashEntry* entry = add(&table, c.key);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(&table.bucket_array[c.bucket], entry->bucket);
        EXPECT_EQ(entry, hash_table_find(&table, c.key));
        hash_table_delete(&table);
    }
}

struct LineIndexCase {
    int32_t line;
    int filler;
    int bucket_count;
    int bucket;
};

// The keys' byte sums are 1, 10, -56 (0xc8 read signed), -21 (0xe8 as -24, plus 3) and 0. They are
// spread, not masked: -56 & 3 = 0 and -56 & 15 = 8, yet the expected buckets are 1 and 7.
TEST_F(HashTableTest, LineNumbersIndexBySpreadByteSum) {
    const LineIndexCase cases[] = {
        {1, 0, 4, 0},     {10, 0, 4, 1},     {200, 0, 4, 1}, {1000, 0, 4, 1},
        {200, 12, 16, 7}, {1000, 12, 16, 6}, {0, 12, 16, 0},
    };
    for (const LineIndexCase& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + " at " + std::to_string(c.bucket_count));
        hash_table_init(&table, 4);
        fill_lines(&table, c.filler);
        ASSERT_EQ(c.bucket_count, table.bucket_count);
        EXPECT_EQ(c.bucket, hash_table_bucket_index(&table, &c.line));
        HashEntry* entry = add_line(&table, c.line);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(&table.bucket_array[c.bucket], entry->bucket);
        hash_table_delete(&table);
    }
}

// The key bytes are summed, not read as a number: keys with equal byte sums
// share a bucket at every size, whatever the key size (8-byte address keys
// excepted: they are mixed, below).
struct SameSumCase {
    const char* what;
    int key_size;
    unsigned char bytes[8];
    int32_t line;  // 4-byte key with the same sum
};

// lines is a key-size-4 reference grown in step with table, so both have equal bucket counts
// whenever their indices are compared.
TEST_F(HashTableTest, KeysWithEqualByteSumsShareABucketAtEverySize) {
    const SameSumCase cases[] = {
        {"200 read big-endian", 4, {0, 0, 0, 0xc8}, 200},  // sum -56
        {"bytes 0xe4 0xe4", 4, {0xe4, 0xe4, 0, 0}, 200},   // -28 + -28
        {"byte 0xeb", 4, {0xeb, 0, 0, 0}, 1000},           // sum -21
        {"3-byte key", 3, {0xe8, 0x03, 0}, 1000},
    };
    for (const SameSumCase& c : cases) {
        SCOPED_TRACE(c.what);
        HashTable lines;
        hash_table_init(&lines, 4);
        hash_table_init(&table, c.key_size);
        for (int round = 0; round < 3; ++round) {  // 4, 16, then 64 buckets
            ASSERT_EQ(lines.bucket_count, table.bucket_count);
            // Only equality with the line of equal sum is checked, not a particular bucket.
            EXPECT_EQ(hash_table_bucket_index(&lines, &c.line),
                      hash_table_bucket_index(&table, c.bytes));
            KeyBuffer buf;
            // Filling to three entries per bucket (12, 48, 192) reaches the growth point, so each
            // round ends one size larger; the last round leaves 256 buckets for the final
            // insertion.
            const int target = table.bucket_count * 3;
            for (int i = table.entry_count; i < target; ++i) {
                ASSERT_NE(nullptr, add(&table, make_key(c.key_size, 5000 + i, &buf)));
                ASSERT_NE(nullptr, add_line(&lines, 5000 + i));
            }
        }
        // Inserted after the rounds, at 256 buckets, among 192 fillers.
        HashEntry* entry = add(&table, c.bytes);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(entry, hash_table_find(&table, c.bytes));
        hash_table_delete(&lines);
        hash_table_delete(&table);
    }
}

// Addresses of objects from one allocator: 16-byte aligned, a few pages apart
// or densely packed. Their byte sums take few values, so summing would pile
// thousands of keys into a few hundred chains; the mix must spread them about
// as a random choice of bucket would (at 4096 buckets and 12,000 keys that
// fills ~95% of the buckets with chains of at most ~12).
TEST_F(HashTableTest, AddressKeysSpreadOverTheBuckets) {
    const struct {
        const char* what;
        uint64_t base;
        uint64_t stride;
    } layouts[] = {
        {"packed 48-byte objects", 0x7f3a12340000ull, 48},
        {"16-byte stride", 0x55d0c0a01000ull, 16},
        {"one per page", 0x7f0000000000ull, 4096},
        {"objects of 168 bytes", 0x7fffe1200030ull, 168},
    };
    const int kKeys = 12000;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        hash_table_init(&table, 8);
        for (int i = 0; i < kKeys; ++i) {
            uint64_t address = layout.base + static_cast<uint64_t>(i) * layout.stride;
            ASSERT_NE(nullptr, add(&table, &address));
        }
        // Growth at 12, 48, 192, 768 and 3072 entries gives 4096 buckets; the next point, 12288,
        // is not reached.
        ASSERT_EQ(4096, table.bucket_count);
        std::vector<int> chain(static_cast<size_t>(table.bucket_count), 0);
        for (int i = 0; i < kKeys; ++i) {
            uint64_t address = layout.base + static_cast<uint64_t>(i) * layout.stride;
            chain[static_cast<size_t>(hash_table_bucket_index(&table, &address))] += 1;
            // Every inserted address must still be found after the growths.
            ASSERT_NE(nullptr, hash_table_find(&table, &address));
        }
        int used = 0, longest = 0;
        for (int n : chain) {
            used += n > 0;
            longest = n > longest ? n : longest;
        }
        // More than 4096 * 85 / 100 = 3481 buckets in use, with about 2.9 keys per bucket on
        // average.
        EXPECT_GT(used, table.bucket_count * 85 / 100);
        EXPECT_LE(longest, 16);
        hash_table_delete(&table);
    }
}

// ---- behaviour common to every key kind ----

class HashTableKindTest : public HashTableTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(KeySizes, HashTableKindTest, ::testing::Values(0, 3, 4, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Test names read String, Bytes3, Bytes4 and Bytes8.
                             return info.param == 0 ? std::string("String")
                                                    : "Bytes" + std::to_string(info.param);
                         });

// Also checks each entry's table and bucket pointers, which after growth must point into the new
// array.
void expect_all_found(HashTable* table, int key_size, int count, void** values) {
    KeyBuffer buf;
    for (int i = 0; i < count; ++i) {
        const void* key = make_key(key_size, i, &buf);
        HashEntry* entry = hash_table_find(table, key);
        ASSERT_NE(nullptr, entry) << "key " << i;
        EXPECT_TRUE(key_equals(key_size, entry, key));
        EXPECT_EQ(values[i], entry->value);
        EXPECT_EQ(table, entry->table);
        EXPECT_EQ(&table->bucket_array[hash_table_bucket_index(table, key)], entry->bucket);
    }
}

TEST_P(HashTableKindTest, GrowsFourfoldAtThreeEntriesPerBucket) {
    const int key_size = GetParam();
    hash_table_init(&table, key_size);
    // A fresh table uses its inline buckets.
    EXPECT_EQ(table.inline_buckets, table.bucket_array);
    int values[60];
    void* value_ptrs[60];
    KeyBuffer buf;
    struct Step {
        int after;
        int bucket_count, grow_at, index_shift, index_mask;
    };
    // The 12th insertion reaches grow_at 12 and leaves 16 buckets; the 48th reaches 48 and leaves
    // 64. index_shift is 32 minus log2 of bucket_count (28, 26, 24), and index_mask is
    // bucket_count - 1.
    const Step steps[] = {
        {11, 4, 12, 28, 3},    {12, 16, 48, 26, 15},  {47, 16, 48, 26, 15},
        {48, 64, 192, 24, 63}, {60, 64, 192, 24, 63},
    };
    int added = 0;
    for (const Step& s : steps) {
        for (; added < s.after; ++added) {
            HashEntry* entry = add(&table, make_key(key_size, added, &buf));
            ASSERT_NE(nullptr, entry);
            value_ptrs[added] = &values[added];
            // Each value is a distinct pointer, so a mixed-up entry shows.
            entry->value = value_ptrs[added];
        }
        SCOPED_TRACE("after " + std::to_string(s.after));
        EXPECT_EQ(s.after, table.entry_count);
        EXPECT_EQ(s.bucket_count, table.bucket_count);
        EXPECT_EQ(s.grow_at, table.grow_at);
        EXPECT_EQ(s.index_shift, table.index_shift);
        EXPECT_EQ(s.index_mask, table.index_mask);
        // Only the first, 4-bucket array is the inline one.
        EXPECT_EQ(s.bucket_count == 4, table.bucket_array == table.inline_buckets);
        expect_all_found(&table, key_size, added, value_ptrs);
        EXPECT_EQ(static_cast<size_t>(added), walk(&table).size());
    }
    // Key 60 was never added.
    EXPECT_EQ(nullptr, hash_table_find(&table, make_key(key_size, 60, &buf)));
}

TEST_P(HashTableKindTest, FindOrAddOnPresentKeyKeepsEntryAndValue) {
    const int key_size = GetParam();
    hash_table_init(&table, key_size);
    KeyBuffer buf;
    int value = 0;
    HashEntry* first = add(&table, make_key(key_size, 7, &buf));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(nullptr, first->value);
    first->value = &value;
    // The table keeps its own copy of the key.
    memset(buf.bytes, 0x5a, sizeof(buf.bytes) - 1);

    // buf was overwritten except its last byte, which stays zero so a string key remains
    // terminated; make_key below rebuilds key 7.
    int is_new = -1;
    HashEntry* again = hash_table_find_or_add(&table, make_key(key_size, 7, &buf), &is_new);
    // is_new 0 with the same entry: a second find_or_add neither duplicates the key nor resets the
    // value.
    EXPECT_EQ(0, is_new);
    EXPECT_EQ(first, again);
    EXPECT_EQ(&value, again->value);
    EXPECT_EQ(1, table.entry_count);
    EXPECT_EQ(first, hash_table_find(&table, buf.bytes));
    EXPECT_EQ(nullptr, hash_table_find(&table, make_key(key_size, 8, &buf)));
}

TEST_P(HashTableKindTest, DeletingEachEntryDuringAWalkEmptiesTheTable) {
    const int key_size = GetParam();
    // Counts cover an empty table, the inline array, just below and at the first growth, and a
    // grown table.
    for (int count : {0, 1, 3, 11, 12, 50}) {
        SCOPED_TRACE(std::to_string(count) + " entries");
        hash_table_init(&table, key_size);
        KeyBuffer buf;
        int sentinel = 0;
        for (int i = 0; i < count; ++i) {
            HashEntry* entry = add(&table, make_key(key_size, i, &buf));
            ASSERT_NE(nullptr, entry);
            entry->value = &sentinel;  // must never be freed by the table
        }
        std::set<HashEntry*> visited;
        int last_bucket = -1;
        HashCursor cursor;
        for (HashEntry* e = hash_table_first(&table, &cursor); e; e = hash_table_next(&cursor)) {
            EXPECT_TRUE(visited.insert(e).second);
            const int bucket = static_cast<int>(e->bucket - table.bucket_array);
            // Bucket positions must never go down during the walk.
            EXPECT_LE(last_bucket, bucket);
            last_bucket = bucket;
            // The current entry is deleted before hash_table_next runs, so the cursor may not
            // depend on it.
            hash_entry_delete(e);
        }
        EXPECT_EQ(static_cast<size_t>(count), visited.size());
        // Deleting through entries updates entry_count and leaves nothing to walk.
        EXPECT_EQ(0, table.entry_count);
        EXPECT_EQ(nullptr, hash_table_first(&table, &cursor));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(nullptr, hash_table_find(&table, make_key(key_size, i, &buf)));
        }
        hash_table_delete(&table);
    }
}

TEST_P(HashTableKindTest, DeletedTableAnswersNoneUntilInitialised) {
    const int key_size = GetParam();
    KeyBuffer buf;
    for (int count : {0, 5, 20}) {  // inline array, and a grown one to free
        SCOPED_TRACE(std::to_string(count) + " entries");
        hash_table_init(&table, key_size);
        for (int i = 0; i < count; ++i)
            ASSERT_NE(nullptr, add(&table, make_key(key_size, i, &buf)));
        // 5 entries keep the inline array; 20 pass 12 and have grown it to 16 buckets.
        hash_table_delete(&table);

        int is_new = -1;
        EXPECT_EQ(nullptr, hash_table_find(&table, make_key(key_size, 0, &buf)));
        // After delete, find_or_add gives null with is_new 0; a refused allocation gives null with
        // is_new 1.
        EXPECT_EQ(nullptr, hash_table_find_or_add(&table, make_key(key_size, 0, &buf), &is_new));
        EXPECT_EQ(0, is_new);
        EXPECT_EQ(nullptr, hash_table_find_or_add(&table, make_key(key_size, 99, &buf), &is_new));
        EXPECT_EQ(0, table.entry_count);
        HashCursor cursor;
        EXPECT_EQ(nullptr, hash_table_first(&table, &cursor));
        hash_table_delete(&table);  // a second delete is harmless

        // Re-initialising after delete gives a working empty table.
        hash_table_init(&table, key_size);
        EXPECT_EQ(nullptr, hash_table_find(&table, make_key(key_size, 0, &buf)));
        ASSERT_NE(nullptr, add(&table, make_key(key_size, 0, &buf)));
        EXPECT_NE(nullptr, hash_table_find(&table, make_key(key_size, 0, &buf)));
        hash_table_delete(&table);
    }
}

TEST_P(HashTableKindTest, EntryThatCannotBeAllocatedLeavesTableUnchanged) {
    const int key_size = GetParam();
    hash_table_init(&table, key_size);
    KeyBuffer buf;
    for (int i = 0; i < 5; ++i) ASSERT_NE(nullptr, add(&table, make_key(key_size, i, &buf)));
    const std::vector<HashEntry*> before = walk(&table);

    // Zero allowed allocations: the new entry itself is refused.
    allocations_allowed = 0;
    int is_new = -1;
    EXPECT_EQ(nullptr, hash_table_find_or_add(&table, make_key(key_size, 5, &buf), &is_new));
    EXPECT_EQ(1, is_new);
    // Exactly one allocation was attempted and refused.
    EXPECT_EQ(1, allocations_refused);
    // A present key needs no memory.
    EXPECT_NE(nullptr, hash_table_find_or_add(&table, make_key(key_size, 0, &buf), &is_new));
    EXPECT_EQ(0, is_new);
    allocations_allowed = -1;

    EXPECT_EQ(5, table.entry_count);
    // Same entries in the same order: nothing was half-linked.
    EXPECT_EQ(before, walk(&table));
    EXPECT_EQ(nullptr, hash_table_find(&table, make_key(key_size, 5, &buf)));
    // With memory back, the same key can be added.
    EXPECT_NE(nullptr, add(&table, make_key(key_size, 5, &buf)));
}

TEST_P(HashTableKindTest, GrowthThatCannotBeAllocatedIsRetriedOnNextInsertion) {
    const int key_size = GetParam();
    hash_table_init(&table, key_size);
    KeyBuffer buf;
    void* values[60] = {};
    struct Stage {
        int grow_at;  // the insertion that grows
        int from, to;
    };
    for (const Stage& s : {Stage{12, 4, 16}, Stage{48, 16, 64}}) {
        SCOPED_TRACE("growth from " + std::to_string(s.from));
        // Fills to one below the growth point: 11, then 47 entries.
        for (int i = table.entry_count; i < s.grow_at - 1; ++i) {
            ASSERT_NE(nullptr, add(&table, make_key(key_size, i, &buf)));
        }
        HashEntry** array = table.bucket_array;
        allocations_allowed = 1;  // the entry, not the bucket array
        ASSERT_NE(nullptr, add(&table, make_key(key_size, s.grow_at - 1, &buf)));
        EXPECT_EQ(1, allocations_refused);
        allocations_refused = 0;
        allocations_allowed = -1;
        // The insertion succeeded, yet the count stands at grow_at while the old array,
        // bucket_count, grow_at and mask are kept.
        EXPECT_EQ(array, table.bucket_array);
        EXPECT_EQ(s.from, table.bucket_count);
        EXPECT_EQ(3 * s.from, table.grow_at);
        EXPECT_EQ(s.from - 1, table.index_mask);
        EXPECT_EQ(s.grow_at, table.entry_count);
        // values is all null, which holds because new entries start with a null value.
        expect_all_found(&table, key_size, s.grow_at, values);

        // The next insertion retries the growth and succeeds.
        ASSERT_NE(nullptr, add(&table, make_key(key_size, s.grow_at, &buf)));
        EXPECT_EQ(s.to, table.bucket_count);
        EXPECT_EQ(3 * s.to, table.grow_at);
        EXPECT_EQ(s.to - 1, table.index_mask);
        expect_all_found(&table, key_size, s.grow_at + 1, values);
    }
}

// ---- order of a walk ----

TEST_F(HashTableTest, WalkGoesByAscendingBucketNewestFirstInAChain) {
    hash_table_init(&table, 4);
    HashCursor cursor;
    EXPECT_EQ(nullptr, hash_table_first(&table, &cursor));
    EXPECT_EQ(nullptr, hash_table_next(&cursor));  // stays at the end

    HashEntry* line10 = add_line(&table, 10);    // bucket 1
    HashEntry* line200 = add_line(&table, 200);  // bucket 1, ahead of 10
    HashEntry* line1 = add_line(&table, 1);      // bucket 0
    const std::vector<HashEntry*> expected = {line1, line200, line10};
    // Bucket 0 first, then bucket 1 newest first.
    EXPECT_EQ(expected, walk(&table));
}

TEST_F(HashTableTest, GrowthReversesEntriesThatStayInOneChain) {
    // Equal byte sums: these share a chain at every size.
    const int32_t same_sum[] = {200, 200 << 8, 200 << 16};
    // 200, 51200 and 13107200 each hold one 0xc8 byte among zeros, so each sums to -56.
    hash_table_init(&table, 4);
    std::vector<HashEntry*> entries;
    for (int32_t line : same_sum) entries.push_back(add_line(&table, line));

    // Keeps only these three entries, in walk order.
    auto chain_order = [&]() {
        std::vector<HashEntry*> order;
        for (HashEntry* e : walk(&table)) {
            for (HashEntry* mine : entries) {
                if (e == mine) order.push_back(e);
            }
        }
        return order;
    };
    const std::vector<HashEntry*> newest_first = {entries[2], entries[1], entries[0]};
    const std::vector<HashEntry*> oldest_first = {entries[0], entries[1], entries[2]};
    EXPECT_EQ(newest_first, chain_order());
    // Nine more make 12 entries, the growth point for 4 buckets.
    fill_lines(&table, 9);
    ASSERT_EQ(16, table.bucket_count);
    // After growth to 16 buckets the three are expected oldest first.
    EXPECT_EQ(oldest_first, chain_order());
    EXPECT_EQ(&table.bucket_array[7], entries[0]->bucket);
}

TEST_F(HashTableTest, DeletingWithinAChainKeepsTheRest) {
    // The unsigned shift puts 0xc8 in the top byte; the sum is still -56.
    const int32_t same_sum[] = {200, 200 << 8, 200 << 16, static_cast<int32_t>(200u << 24)};
    struct Case {
        int victim;  // index into same_sum; chain order is 3, 2, 1, 0
    };
    // Victim 3 is the chain head, 2 a middle entry and 0 the tail.
    for (Case c : {Case{3}, Case{2}, Case{0}}) {  // head, middle, tail
        SCOPED_TRACE("victim " + std::to_string(c.victim));
        hash_table_init(&table, 4);
        std::vector<HashEntry*> entries;
        for (int32_t line : same_sum) entries.push_back(add_line(&table, line));
        hash_entry_delete(entries[c.victim]);
        EXPECT_EQ(3, table.entry_count);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(i == c.victim ? nullptr : entries[i], find_line(&table, same_sum[i]));
        }
        std::vector<HashEntry*> expected;
        for (int i = 3; i >= 0; --i) {
            if (i != c.victim) expected.push_back(entries[i]);
        }
        // The walk keeps the remaining entries newest first.
        EXPECT_EQ(expected, walk(&table));
        hash_table_delete(&table);
    }
}

TEST_F(HashTableTest, StringKeysMatchWholeTextOnly) {
    hash_table_init(&table, 0);
    // The empty string is a key like any other.
    HashEntry* empty = add(&table, "");
    HashEntry* ab = add(&table, "ab");
    HashEntry* abc = add(&table, "abc");
    ASSERT_NE(nullptr, empty);
    // Stored string keys read back with their text.
    EXPECT_STREQ("", static_cast<const char*>(hash_entry_key(empty)));
    EXPECT_STREQ("abc", static_cast<const char*>(hash_entry_key(abc)));
    EXPECT_EQ(empty, hash_table_find(&table, ""));
    EXPECT_EQ(ab, hash_table_find(&table, "ab"));
    EXPECT_EQ(abc, hash_table_find(&table, "abc"));
    // Prefixes, extensions and case variants of stored keys are not found.
    EXPECT_EQ(nullptr, hash_table_find(&table, "a"));
    EXPECT_EQ(nullptr, hash_table_find(&table, "abcd"));
    EXPECT_EQ(nullptr, hash_table_find(&table, "ABC"));
}

}  // namespace
