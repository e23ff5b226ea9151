// The database module loader: loading beside the host program, the cached
// entry point, and what a new load or a failed one leaves behind.
#include <gtest/gtest.h>

#include "common/com_ptr.h"
#include "index/win_module_qvdb.h"
#include "path/path.h"
#include "platform/fault.h"

namespace Orvane {
namespace {

WString BesideTheProgram(const WCHAR* name) {
  WString path;
  HostProgramPath(path);
  RemoveLastComponent(path);
  AppendComponent(path, name);
  return path;
}

class WinModuleQvdb : public testing::Test {
 protected:
  void TearDown() override { vxplat::ClearFaults(); }
};

TEST_F(WinModuleQvdb, CreatesConnectionsThroughTheModulesEntryPoint) {
  CWinModule_qvdb module;
  IDbConnection* none = reinterpret_cast<IDbConnection*>(1);
  EXPECT_EQ(module.CreateConnection(&none), E_POINTER) << "nothing loaded";
  EXPECT_EQ(none, nullptr);

  ASSERT_EQ(module.LoadFromHostFolder(), S_OK);
  ComPtr<IDbConnection> connection;
  ASSERT_EQ(module.CreateConnection(connection.Put()), S_OK);
  ASSERT_TRUE(connection);
  connection.Reset();

  // Another module replaces it, and the entry point cached from the first is
  // forgotten: this one has none.
  ASSERT_EQ(module.Load(BesideTheProgram(TEXT("vxbak.dll")).c_str()), S_OK);
  EXPECT_EQ(module.CreateConnection(connection.Put()), E_POINTER);
  EXPECT_FALSE(connection);
}

TEST_F(WinModuleQvdb, FailedLoadReportsTheErrorAndKeepsWhatWasLoaded) {
  CWinModule_qvdb module;
  ASSERT_EQ(module.LoadFromHostFolder(), S_OK);
  HMODULE loaded = module.Handle();
  EXPECT_EQ(module.Load(BesideTheProgram(TEXT("no-such-module.dll")).c_str()), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(module.Handle(), loaded);
  ComPtr<IDbConnection> connection;
  EXPECT_EQ(module.CreateConnection(connection.Put()), S_OK);
}

TEST_F(WinModuleQvdb, LoadFailureWithoutAnErrorCodeIsEFail) {
  if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "needs the platform's fault seam (POSIX only)";
  vxplat::FailNext("LoadLibraryW", 0);  // a failure that leaves no error code
  SetLastError(0);
  WinMod::CWinModule other;
  EXPECT_EQ(other.Load(BesideTheProgram(TEXT("vxdb.dll")).c_str()), E_FAIL);
  EXPECT_FALSE(other.IsLoaded());
}

}  // namespace
}  // namespace Orvane
