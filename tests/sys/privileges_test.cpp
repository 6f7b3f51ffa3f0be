/*
 * Pins the results of EnablePrivilege: 1805 without a process, nonzero for an unknown name, 0 on
 * success.
 */
#include "sys/privileges.h"

#include <gtest/gtest.h>

namespace {

TEST(PrivilegesTest, NullProcessIs1805) {
  qvl::sys::CProcessPrivileges privileges;
  EXPECT_EQ(privileges.EnablePrivilege(L"SeDebugPrivilege"), 1805u);
}

TEST(PrivilegesTest, UnknownPrivilegeFailsAndKnownOneIsRemembered) {
  qvl::sys::CProcessPrivileges privileges(::GetCurrentProcess());
  EXPECT_NE(privileges.EnablePrivilege(L"SeNoSuchPrivilege"), 0u);
  EXPECT_EQ(privileges.EnablePrivilege(L"SeDebugPrivilege"), 0u);
  // Asking again for a privilege already enabled must succeed too.
  EXPECT_EQ(privileges.EnablePrivilege(L"SeDebugPrivilege"), 0u);
}

}  // namespace
