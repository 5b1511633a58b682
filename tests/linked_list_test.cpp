#include "linked_list.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects.hpp"

namespace {

// The operations take non-const pointers, so the pointees stay non-const.
// Handles and elements that must never be read through: a real list would
// fault on the unreadable ones.
std::vector<linked_list*> handles()
{
    return {init_linked_list(), static_cast<linked_list*>(effects::unreadable_address())};
}

std::vector<void*> elements()
{
    return {
        nullptr,
        // Element values made from integers on purpose: the list must not read through them.
        // NOLINTBEGIN(performance-no-int-to-ptr)
        reinterpret_cast<void*>(std::uintptr_t{1}),
        reinterpret_cast<void*>(UINTPTR_MAX),
        // NOLINTEND(performance-no-int-to-ptr)
        effects::unreadable_address(),
    };
}

}  // namespace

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
    for (linked_list* list : handles()) {
        for (void* element : elements()) {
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

// No result depends on what came before: after each step of a long mix of
// the operations on every handle and element, a new list is still the null
// handle and every operation still gives what it gave at first.
TEST(LinkedList, ResultsDoNotDependOnHistory)
{
    const std::vector<linked_list*> lists = handles();
    const std::vector<void*> values = elements();
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::size_t n) {
        seed = seed * 1103515245U + 12345U;
        return static_cast<std::size_t>(seed >> 16U) % n;
    };
    const std::string written = effects::output_of([&] {
        for (int step = 0; step < 500; ++step) {
            linked_list* const list = lists[next(lists.size())];
            void* const element = values[next(values.size())];
            switch (next(4)) {
            case 0:
                add_element(list, element);
                break;
            case 1:
                (void)remove_first(list);
                break;
            case 2:
                (void)remove_element(list, element);
                break;
            default:
                (void)linked_list_size(list);
                break;
            }
            SCOPED_TRACE(testing::Message() << "after step " << step);
            ASSERT_EQ(init_linked_list(), nullptr);
            for (linked_list* l : lists) {
                ASSERT_EQ(linked_list_size(l), 0U);
                ASSERT_EQ(remove_first(l), nullptr);
                for (void* e : values) {
                    ASSERT_EQ(remove_element(l, e), -1);
                }
            }
        }
    });
    EXPECT_EQ(written, "");
}
