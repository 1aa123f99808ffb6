/*
 * Keeps each distinct text once, in order of arrival, until an exit hook writes them out.
 */
#include "common/hint.h"

#include <algorithm>
#include <vector>

#include "common/console.h"
#include "common/process.h"

namespace {

std::vector<std::string> hints;

void ShowHints() {
  for (const std::string& hint : hints) ConsoleWriteNote(hint);
  // Emptied so that another run of the hook repeats nothing.
  hints.clear();
}

}  // namespace

void Note(std::string text) {
  if (std::find(hints.begin(), hints.end(), text) != hints.end()) return;
  hints.push_back(std::move(text));
  AddExitHook(ShowHints);
}

void Hint(std::string text) {
  if (ConsoleIsTerminal()) Note(std::move(text));
}

void ClearHintsForTest() { hints.clear(); }
