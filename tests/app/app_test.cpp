// The App in-process: what start installs for the handlers, and what stop takes back, in a
// fresh temporary folder per App.
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "configs/configs.hpp"
#include "lib/exec/executor.hpp"
#include "pkgs/file/file.hpp"
#include "server/api/api.hpp"
#include "service/dao/options.hpp"
#include "service/scrape/indexer.hpp"
#include "service/storage/stores.hpp"
#include "support/support.hpp"

namespace {

std::vector<std::string> args_in(const testsupport::TempDir& d) {
  return {"--store", d.join("store"), "--tmp", d.join("tmp")};
}

}  // namespace

TEST(App, StartInstallsEveryPartAndStopTakesThemBack) {
  // What code run without an App reaches: the same before and after each App.
  service::scrape::Indexer* const fallback_indexer = &service::scrape::Default();
  lib::exec::Executor* const fallback_pool = &lib::exec::Background();
  // Two Apps one after the other: each finds the process as the one before left it. The
  // second also takes the stop signals: its stop ends that wait without ending the process.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    testsupport::TempDir d;
    {
      app::App a(app::App::Options{.stop_signals = round == 1});
      ASSERT_TRUE(a.start(args_in(d)));
      ASSERT_NE(a.indexer(), nullptr);
      EXPECT_EQ(&service::scrape::Default(), a.indexer());
      EXPECT_EQ(configs::AppConfig.Store.String(), d.join("store"));
      // The first-run data went into this App's database, and the store holds its admin.
      EXPECT_TRUE(service::dao::QueryOption("init"));
      EXPECT_EQ(service::storage::UserStore->Count(), 1);
      EXPECT_TRUE(pkgs::file::InServerFolders(d.join("store/db/products.db")));
      EXPECT_TRUE(static_cast<bool>(server::api::services().IsRunning));
      EXPECT_EQ(&lib::exec::Background(), a.background());
      EXPECT_TRUE(a.sweeping());

      a.stop();
      EXPECT_EQ(a.indexer(), nullptr);
      EXPECT_EQ(&service::scrape::Default(), fallback_indexer);
      EXPECT_TRUE(configs::AppConfig.Store.String().empty());
      EXPECT_FALSE(service::dao::QueryOption("init"));
      EXPECT_EQ(service::storage::UserStore->Count(), 0);
      EXPECT_FALSE(pkgs::file::InServerFolders(d.join("store/db/products.db")));
      EXPECT_FALSE(static_cast<bool>(server::api::services().IsRunning));
      // The sweepers and the pool are stopped and their threads joined.
      EXPECT_FALSE(a.sweeping());
      EXPECT_EQ(a.background(), nullptr);
      EXPECT_EQ(&lib::exec::Background(), fallback_pool);
      a.stop();  // again: nothing left to end
    }
  }
}

TEST(App, AFailedStepLeavesWhatWasMadeForStop) {
  testsupport::TempDir d;
  d.write("store/db/products.db", "not a database at all, but long enough to be read as one......");
  app::App a(app::App::Options{});
  EXPECT_FALSE(a.start(args_in(d)));
  EXPECT_EQ(a.indexer(), nullptr);
  EXPECT_FALSE(configs::AppConfig.Store.String().empty());
  a.stop();
  EXPECT_TRUE(configs::AppConfig.Store.String().empty());
  EXPECT_FALSE(pkgs::file::InServerFolders(d.join("store/db/products.db")));
}
