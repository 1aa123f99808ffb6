#pragma once
// Code page 437: the screen's character set and the bytes of DOS file names.

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 form of the glyph of `byte` (0x00 is a space, 0x1B is U+2190, ...).
std::string_view Cp437Glyph(uint8_t byte);

// Bytes as the console shows them: every byte as its glyph, except BEL, BS,
// LF and CR, which stay control bytes.
std::string Cp437ToConsole(std::string_view bytes);
// Every byte as its glyph, the four above too: bytes of a name shown as text,
// where none may act on a terminal.
std::string Cp437ToGlyphs(std::string_view bytes);

// Bytes of a file name on the host: ASCII stays, bytes above 0x7F become
// their glyph's UTF-8 form.
std::string Cp437NameToUtf8(std::string_view bytes);
