// A fingerprint of everything a frame would draw: the tree's objects with what changes their
// pixels (transform, opacity, visibility, size, text, image, colours, and the state of the
// native objects). A device draws a frame only when it differs from the last one drawn, so a
// still screen costs no drawing at all.
#pragma once
#include <cstdint>
#include <vector>

namespace engine {

class DisplayObject;

/// The fingerprint of the trees under `roots`, drawn in that order.
std::uint64_t drawSignature(const std::vector<const DisplayObject*>& roots);

}  // namespace engine
