#pragma once

#include <windows.h>

#include <string>

// Loads every UI text of the string table, whole, from module (the language module or the
// executable).
void LoadUiTexts(HINSTANCE module);

// A text of the string table read where it is needed rather than from the buffers: the
// language module's, or the built-in one where the module lacks the id ("" for an id the
// program has no text for).
std::string ModuleText(HINSTANCE module, int id);

// Loads ids 50275 to 50290, 50293 to 50296 and 50297.
void LoadMessageStrings(HINSTANCE module);
