// pt's texts by name (texts.def); GBK in every source compiled with pt's charset flags.
#pragma once

#define PT_TEXT(name, text) inline constexpr const char *name = text;
#include "texts.def"
#undef PT_TEXT
