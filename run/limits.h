// Fixed sizes of the run. The search text's limit lives with Pattern.
#pragma once

// Longest full path, in characters; its buffers have room for the terminator too.
constexpr int path_max = 260;

// Bytes of the file's read buffer and of the line buffer: a longer line is
// read in pieces of one byte less.
constexpr int buffer_size = 120000;

// Room for a directory part, a backslash and the longest entry name.
constexpr int file_name_max = path_max + 1 + 255;

// Longest directory part of an argument as typed: the host takes no argument
// longer than 128 KiB, so this never refuses one that reached the program.
constexpr int typed_directory_max = 128 * 1024;

// Longest name the progress field and the reports show: a typed directory
// part and the longest entry name.
constexpr int shown_name_max = typed_directory_max + 255;
