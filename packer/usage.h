#pragma once
// qvlmsgpack --help: what the packer does, its options and exit statuses
// (common/program_info.h writes it, beside the version line).

extern const char kPackerHelp[];
