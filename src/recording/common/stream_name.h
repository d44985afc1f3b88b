// The name of the file an open stream reads, for the messages of the recording readers of both
// hardware generations.
#pragma once

#include <cstddef>
#include <cstdio>

namespace wmtk::recording {

// Room for a file name in a message buffer.
constexpr std::size_t kNameRoom = 4096;

// The name of the file an open stream reads ("(in memory)" for a stream without a descriptor);
// `buffer` holds the name.
const char* stream_name(FILE* f, char* buffer, std::size_t size);

}  // namespace wmtk::recording
