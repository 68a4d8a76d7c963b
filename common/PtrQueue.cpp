/*
 * Keeps a doubly linked list whose head, tail, cursor and count have to change together. Append
 * links at the tail, Remove searches from the head and repairs the ends before the neighbours, and
 * an emptied list has all three pointers null.
 */
#include "common/PtrQueue.h"

void CPtrQueue::Append(void* element)
{
    Node* node = new Node{element, tail, nullptr};
    if (tail)
        tail->next = node;
    else
        head = cursor = node;
    tail = node;
    ++count;
}

void* CPtrQueue::Remove(void* element)
{
    Node* node = head;
    while (node && node->element != element)
        node = node->next;
    if (!node)
        return nullptr;

    if (node == cursor)
        cursor = head;
    if (node == head) {
        head = node->next;
        cursor = head;
    }
    // A sole node passes through this branch and the one above, leaving head, tail and cursor
    // null.
    if (node == tail) {
        tail = node->prev;
        cursor = tail;
    }
    if (node->prev)
        node->prev->next = node->next;
    if (node->next)
        node->next->prev = node->prev;
    // A cursor left on the node itself (it was head and cursor moved to head)
    // must not dangle.
    if (cursor == node)
        cursor = head;
    --count;
    delete node;
    return element;
}

void* CPtrQueue::At(int32_t index) const
{
    if (index < 0)
        return nullptr;
    Node* node = head;
    for (int32_t i = 0; node && i < index; ++i)
        node = node->next;
    return node ? node->element : nullptr;
}

void CPtrQueue::Clear()
{
    while (head) {
        // Read before the delete, which ends the node's life.
        Node* next = head->next;
        delete head;
        head = next;
    }
    tail = cursor = nullptr;
    count = 0;
}
