#pragma once

// The suite's look as Quillotone's editor draws with it.
#include "lookstub/SuiteLookStub.h"
