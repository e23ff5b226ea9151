// The QvJson library in one include: values and handles, reader state and
// error codes, documents.
#pragma once

#include "json/cursor.h"
#include "json/document.h"
#include "json/value.h"
