#pragma once
// qvlmsgpack --help: what the packer does, its options and exit statuses,
// on standard output (the version line stays with common/program_info.h).

// Writes the text; returns the status to end with: 0, or 1 when standard
// output could not take it.
int WritePackerHelp();
