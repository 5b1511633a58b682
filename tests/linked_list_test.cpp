#include "linked_list.hpp"

#include <cstdint>

#include <gtest/gtest.h>

#include "effects.hpp"

TEST(LinkedList, StartsAsTheNullHandleOfSizeZero)
{
    linked_list* const list = init_linked_list();
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(linked_list_size(list), 0U);
}

// Adding stores nothing: the list stays empty, so the element just added
// cannot be removed. Neither the handle nor the element is read through, and
// nothing is written.
TEST(LinkedList, StaysEmptyAfterAnAdd)
{
    // The operations take non-const pointers, so the pointees stay non-const.
    // cppcheck-suppress constVariable
    linked_list* const handles[] = {
        init_linked_list(),
        static_cast<linked_list*>(effects::unreadable_address()),
    };
    // cppcheck-suppress constVariable
    void* const elements[] = {
        nullptr,
        // Element values made from integers on purpose: the list must not read through them.
        // NOLINTBEGIN(performance-no-int-to-ptr)
        reinterpret_cast<void*>(std::uintptr_t{1}),
        reinterpret_cast<void*>(UINTPTR_MAX),
        // NOLINTEND(performance-no-int-to-ptr)
        effects::unreadable_address(),
    };
    for (linked_list* list : handles) {
        for (void* element : elements) {
            SCOPED_TRACE(testing::Message() << "list " << list << ", element " << element);
            const std::string written = effects::output_of([&] {
                for (int i = 0; i < 3; ++i) {
                    add_element(list, element);
                    EXPECT_EQ(linked_list_size(list), 0U);
                    EXPECT_EQ(remove_first(list), nullptr);
                    EXPECT_EQ(remove_element(list, element), -1);
                }
            });
            EXPECT_EQ(written, "");
        }
    }
}
