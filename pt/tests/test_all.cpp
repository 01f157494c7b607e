// Key 0: the tests that need no choice of board family, in a row, each with its own verdict.
#include <cstddef>

#include "menu.h"
#include "tests.h"

static void (*const TEST_OF[])() = {
#define PT_TEST(kind, key, text, function, id, bound_s) function,
#include "menu.def"
};
static_assert(sizeof TEST_OF / sizeof TEST_OF[0] == static_cast<size_t>(pt_test::count));

void test_all()
{
    for (pt_test t : PT_ALL_TESTS)
        TEST_OF[static_cast<int>(t)]();
}
