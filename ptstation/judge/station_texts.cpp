// Compiled with pt's charset flags, so that these are the very bytes pt prints.
#include "station_texts.h"

#ifndef PT_TEXTS_DEF
#define PT_TEXTS_DEF "texts.def"
#endif

const char *const pt_text[TEXT_COUNT] = {
#define PT_TEXT(name, text) text,
#include PT_TEXTS_DEF
#undef PT_TEXT
};

const char *const pt_text_name[TEXT_COUNT] = {
#define PT_TEXT(name, text) #name,
#include PT_TEXTS_DEF
#undef PT_TEXT
};
