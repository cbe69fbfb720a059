// Readable input events in test failures.
#pragma once

#include <ostream>

#include "OrbenvaileMedia/InputEvent.hpp"

namespace OrbenvaileMedia {

inline void PrintTo(const InputEvent& e, std::ostream* os) {
    if (auto p = e.pointer())
        *os << "pointer " << rawValue(p->phase) << " " << (p->button ? rawValue(*p->button) : "-") << " (" << p->x
            << ", " << p->y << ") clicks " << p->clicks << " mods 0x" << std::hex << p->modifiers << std::dec;
    else if (auto s = e.scroll())
        *os << "scroll (" << s->x << ", " << s->y << ") d(" << s->deltaX << ", " << s->deltaY << ") mods 0x"
            << std::hex << s->modifiers << std::dec;
    else if (auto k = e.key())
        *os << "key " << k->code << (k->down ? " down" : " up") << (k->isModifier ? " modifier" : "") << " mods 0x"
            << std::hex << k->modifiers << std::dec;
    else if (auto t = e.text())
        *os << "text " << t->text;
}

}  // namespace OrbenvaileMedia
