#pragma once
// The line rules written out plainly, for tests and fuzz targets to compare
// the text readers with: a line ends at CR LF, a lone CR, or a Ctrl-Z, and
// the text ends at the end of the data or the first Ctrl-Z. Standard library
// only, so that the benchmark and the fuzz targets can link it.

#include <string>
#include <string_view>
#include <vector>

// The lines of `text`, up to the end of the data or the first Ctrl-Z; every
// line read after those is empty.
std::vector<std::string> ReferenceLines(std::string_view text);
