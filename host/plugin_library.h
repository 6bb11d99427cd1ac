// The host library's header under the name the checker and the tests first
// knew it by.
#pragma once

#include "marrowfinch/host.h"
