// What the tests of the way out reach beyond its interface. Internal.
#pragma once

namespace qp {

/// Forgets the reason that NoteRunFailure recorded.
void ClearRunFailure();

}  // namespace qp
