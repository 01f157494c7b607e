// pt's menu table (menu.def) as constants: the counts, and the tests by kind.
#pragma once

#define PT_COUNT(name, value) inline constexpr int name = value;
#include "menu.def"

enum class pt_test : int {
#define PT_TEST(kind, key, text, function, id, bound_s) kind,
#include "menu.def"
    count
};

// Key 0's tests, in order.
inline constexpr pt_test PT_ALL_TESTS[] = {
#define PT_ALL(kind) pt_test::kind,
#include "menu.def"
};
