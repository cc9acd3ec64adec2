// The whole JSON package: the value type, the writer, the strict reader, record decoding and skimming.
#pragma once

#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/jsonx/skim.h"
#include "internal/jsonx/value.h"
