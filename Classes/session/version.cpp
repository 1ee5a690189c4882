// Library build identity, logged at start-up.
namespace emu {
const char* libraryVersion() { return "mirel 0.1"; }
}  // namespace emu
