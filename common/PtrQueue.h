#pragma once
#include <cstdint>

// A doubly linked list of untyped pointers. The list never owns its elements:
// whoever removes an element frees it, and Clear frees only the nodes.
class CPtrQueue {
public:
    CPtrQueue() = default;
    CPtrQueue(const CPtrQueue&) = delete;
    CPtrQueue& operator=(const CPtrQueue&) = delete;
    ~CPtrQueue() { Clear(); }

    void Append(void* element);
    // Unlinks the first node holding element; returns element, or null when absent.
    void* Remove(void* element);
    // The element at index, walking from the head; null outside the list.
    void* At(int32_t index) const;
    void* Head() const { return head ? head->element : nullptr; }
    void Clear();

    int32_t Count() const { return count; }
    bool IsEmpty() const { return count == 0; }

private:
    struct Node {
        void* element;
        Node* prev;
        Node* next;
    };

    int32_t count = 0;
    Node* head = nullptr;
    Node* tail = nullptr;
    Node* cursor = nullptr;
};
