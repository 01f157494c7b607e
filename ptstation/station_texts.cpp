// Compiled with pt's charset flags, so that these are the very bytes pt prints.
#include "station_texts.h"

const char *const pt_text[TEXT_COUNT] = {
#define PT_TEXT(name, text) text,
#include "texts.def"
#undef PT_TEXT
};

const char *const pt_text_name[TEXT_COUNT] = {
#define PT_TEXT(name, text) #name,
#include "texts.def"
#undef PT_TEXT
};
