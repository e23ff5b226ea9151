/*
 * Checks that QVBakCreateObject, called directly, answers a null out pointer with E_POINTER.
 */
#include <gtest/gtest.h>

#include "vxbak/vxbak.h"

TEST(Factory, NullOutPointer) { EXPECT_EQ(QVBakCreateObject(IID_IQVZip, nullptr, 0), E_POINTER); }
