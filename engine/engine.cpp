// Anchor of the engine library (keeps the library non-empty while layers are added).
namespace korvel {
int korvel_engine_anchor = 0;
}
