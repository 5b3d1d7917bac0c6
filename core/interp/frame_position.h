// What kind of instruction a frame is at: where an exception event happened, or where a frame
// is leaving from. Read from the code's own instructions at the frame's last instruction.
#ifndef QUORREL_INTERP_FRAME_POSITION_H
#define QUORREL_INTERP_FRAME_POSITION_H

#include "interp/compat.h"

enum class FrameAt {
    kOther,
    kNextItem,   // a loop's next-item instruction (FOR_ITER)
    kSubscript,  // a subscript load (BINARY_SUBSCR)
    kAttribute,  // an attribute or method load
    kReraise,    // an instruction that only raises again what is already raised or handled
};

FrameAt frame_position(PyFrameObject* frame);

#endif
