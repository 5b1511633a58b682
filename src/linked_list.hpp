#pragma once

#include <cstddef>
#include <cstdint>

// A list of pointer-width elements. Callers only ever hold handles to it; the
// null handle is the empty list.
struct linked_list;

// Returns a new, empty list.
[[nodiscard]] linked_list* init_linked_list() noexcept;

// Appends `element` to `list`; the element is neither read through nor owned.
void add_element(linked_list* list, void* element) noexcept;

// The number of elements in `list`, as std::size_t: a count of objects in memory.
[[nodiscard]] std::size_t linked_list_size(const linked_list* list) noexcept;

// Removes the first element of `list` and returns it: the element itself
// rather than a status, with null meaning that the list was empty.
[[nodiscard]] void* remove_first(linked_list* list) noexcept;

// Removes `element` from `list`; returns -1 when it is not in the list.
[[nodiscard]] std::int32_t remove_element(linked_list* list, void* element) noexcept;
