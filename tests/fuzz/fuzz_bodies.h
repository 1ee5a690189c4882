// Fuzz bodies shared by the libFuzzer targets and the plain test that runs them on a fixed corpus.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class ByteBuf;

// Input: split sizes taken from the data itself, then the bytes fed in those pieces to one
// reassembler; every frame handed out is checked and parsed as its command.
int FuzzReassembler(const uint8_t* data, size_t size);
// Input: 2 bytes command code, the rest the body. Parses it as that message (and as every other
// message); what parses is rebuilt and must be a fixed point of parse and build.
int FuzzMessages(const uint8_t* data, size_t size);

// Parses the body (frame positioned after the command code) as message cmd. True when the command
// is of the set and the body is well formed; then *rebuilt holds the frame built from the record.
bool ParseAndRebuild(unsigned short cmd, ByteBuf& frame, std::vector<uint8_t>* rebuilt);
// All command codes of the set.
const std::vector<unsigned short>& AllCommands();
