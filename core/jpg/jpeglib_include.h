// The libjpeg API header, with the standard headers it expects before it.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
