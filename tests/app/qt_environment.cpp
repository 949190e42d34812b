// Every window test runs inside one QApplication on Qt's offscreen platform, with the settings and
// data folders in a private temporary folder.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    qputenv("HV_CONFIG_DIR", folders_.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("HV_DATA_DIR", folders_.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("HV_RUNTIME_DIR", folders_.path().toLocal8Bit());
    if (QApplication::instance() == nullptr) app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  QTemporaryDir folders_;
  int argc_ = 1;
  char name_[16] = "app_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
