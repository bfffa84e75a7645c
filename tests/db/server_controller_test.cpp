// Directories of the server controller from "server.ini".
#include "db/server_controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_folder.h"

namespace brulon {
namespace {

TEST(ServerController, DealerDirectoriesAndDefaults) {
  test::TempFolder folder;
  setenv("TMPDIR", "/var/tmp/brulon", 1);

  TZRKServerController missing;
  missing.LoadServerConfigINIDirectories(folder.Path() / "server.ini");
  EXPECT_EQ(missing.TempDirectory(), "");  // no file: empty texts, not the default
  EXPECT_EQ(missing.GlobalFilesDirectory(), "");

  auto ini = folder.Write("server.ini", "[Path]\r\nCertificatesDir=/srv/certs/\r\nInBox=/srv/inbox\r\n");
  TZRKServerController dealer;
  dealer.LoadServerConfigINIDirectories(ini);
  EXPECT_EQ(dealer.TempDirectory(), "/var/tmp/brulon/");
  EXPECT_EQ(dealer.CertificatesDirectory(), "/srv/certs/");
  EXPECT_EQ(dealer.InBoxDirectory(), "/srv/inbox");  // used as configured
  EXPECT_EQ(dealer.GlobalFilesDirectory(), "/var/tmp/brulon/");
  EXPECT_EQ(dealer.FilesDirectory(), "");

  TZRKServerController worker;
  worker.LoadWorkerConfig(ini, folder.Path());
  EXPECT_EQ(worker.TempDirectory(), "");  // a worker has no TEMP default
  EXPECT_EQ(worker.CertificatesDirectory(), "/srv/certs/");
  EXPECT_EQ(worker.DefaultLanguage(), "SP");
  EXPECT_EQ(worker.ConfigDirectory(), folder.Path().string() + "/");
  EXPECT_EQ(worker.DatabaseServerParams(), folder.Path().string() + "/db.ini");
  unsetenv("TMPDIR");
}

TEST(ServerController, WorkerReadsEveryPathAndTheLanguage) {
  test::TempFolder folder;
  auto ini = folder.Write("server.ini",
                          "[Path]\nTempDir=/t/\nEntitiesFilesDir=/e/\nDeliveryFilesDir=/d/\nGlobalFilesDir=/g/\n"
                          "[BrulonFrontEnd]\nDefaultLanguage=EN\n");
  TZRKServerController worker;
  worker.LoadWorkerConfig(ini, "/opt/brulon");
  EXPECT_EQ(worker.TempDirectory(), "/t/");
  EXPECT_EQ(worker.FilesDirectory(), "/e/");
  EXPECT_EQ(worker.FilesDelivery(), "/d/");
  EXPECT_EQ(worker.GlobalFilesDirectory(), "/g/");
  EXPECT_EQ(worker.DefaultLanguage(), "EN");
  EXPECT_EQ(worker.ConfigDirectory(), "/opt/brulon/");
  std::string a = worker.NewId10(), b = worker.NewId10();
  EXPECT_EQ(a.size(), 10u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace brulon
