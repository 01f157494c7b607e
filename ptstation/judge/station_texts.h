// pt's own texts (pt/texts.def) as the GBK bytes pt prints, by name.
#pragma once

enum text_id : int {
#define PT_TEXT(name, text) name,
#include "texts.def"
#undef PT_TEXT
    TEXT_COUNT
};

// GBK bytes, exactly as pt's printf or puts gets them.
extern const char *const pt_text[TEXT_COUNT];
// The table's names ("TXT_RTC_PASS"), for reports and tests.
extern const char *const pt_text_name[TEXT_COUNT];
