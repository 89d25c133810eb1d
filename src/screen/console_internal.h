// What the console's tests reach beyond its interface. Internal.
#pragma once

namespace qp {

/// Puts the console back to its start: cursor 1, 1, attribute 7, nothing
/// pending; the cells are left as they are.
void ResetConsole();

}  // namespace qp
