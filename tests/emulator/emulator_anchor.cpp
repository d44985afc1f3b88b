// Keeps the emulator library non-empty before any device kind exists.
namespace wmtk::emulator {
int anchor() { return 0; }
}  // namespace wmtk::emulator
