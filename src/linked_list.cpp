#include "linked_list.hpp"

#include <cstddef>
#include <cstdint>

// Nothing is stored yet: every list is the empty list, no operation allocates
// or reads through its arguments, and each result is that of an empty list.

linked_list* init_linked_list() noexcept { return nullptr; }

void add_element(linked_list* /*list*/, void* /*element*/) noexcept {}

std::size_t linked_list_size(const linked_list* /*list*/) noexcept { return 0; }

void* remove_first(linked_list* /*list*/) noexcept { return nullptr; }

std::int32_t remove_element(linked_list* /*list*/, void* /*element*/) noexcept { return -1; }
