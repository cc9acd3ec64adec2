// The whole JSON package: the value type, the writer, the strict reader and record decoding.
#pragma once

#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/jsonx/value.h"
