/*
 * Checks that the pointer queue keeps insertion order, finds elements by address and leaves their
 * ownership with the caller, and that the string list answers a read beyond its end with an empty
 * string. Each test builds its own container, so no queue state passes between them.
 */
#include "common/PtrQueue.h"
#include "common/StringList.h"

#include <gtest/gtest.h>

namespace {

// Only the addresses matter; the values are never read.
int a, b, c;

TEST(PtrQueueTest, AppendsAndReadsByIndexFromTheHead)
{
    CPtrQueue queue;
    queue.Append(&a);
    queue.Append(&b);
    queue.Append(&c);
    EXPECT_EQ(queue.Count(), 3);
    EXPECT_EQ(queue.At(0), &a);
    EXPECT_EQ(queue.At(2), &c);
    EXPECT_EQ(queue.At(3), nullptr);
    EXPECT_EQ(queue.At(-1), nullptr);
}

TEST(PtrQueueTest, RemoveUnlinksTheFirstMatchAndKeepsOrder)
{
    struct Case {
        void* removed;
        std::vector<void*> left;
    };
    const Case cases[] = {
        {&a, {&b, &c, &a}},   // head: the first of two equal elements goes
        {&b, {&a, &c, &a}},   // middle
        {&c, {&a, &b, &a}},   // element before the tail
    };
    for (const Case& test : cases) {
        CPtrQueue queue;
        for (void* element : {&a, &b, &c, &a})
            queue.Append(element);
        EXPECT_EQ(queue.Remove(test.removed), test.removed);
        ASSERT_EQ(queue.Count(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(queue.At(i), test.left[static_cast<size_t>(i)]);
    }
}

TEST(PtrQueueTest, RemoveOfAbsentElementReturnsNullAndChangesNothing)
{
    CPtrQueue queue;
    EXPECT_EQ(queue.Remove(&a), nullptr);
    queue.Append(&a);
    EXPECT_EQ(queue.Remove(&b), nullptr);
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.Remove(&a), &a);
    EXPECT_TRUE(queue.IsEmpty());
    // Appending after the last element was removed shows that an emptied queue takes a new head.
    queue.Append(&c);
    EXPECT_EQ(queue.Head(), &c);
}

TEST(PtrQueueTest, ClearFreesNodesButNeverElements)
{
    int* owned = new int(7);
    CPtrQueue queue;
    queue.Append(owned);
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(*owned, 7);  // still ours to free
    delete owned;
}

TEST(StringListTest, ReadsPastTheEndAsEmpty)
{
    CStringList list;
    list.Append("x");
    list.Append("");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(0), "x");
    EXPECT_EQ(list.At(1), "");
    // The empty string stored at index 1 reads the same as the missing one at index 9, so only
    // Count tells them apart.
    EXPECT_EQ(list.At(9), "");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
