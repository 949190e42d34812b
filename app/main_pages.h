// The four pages of the main window that are not category pages: update, submission, news and
// links. Each builder lays out one page and hands back the controls the main window and the
// update run work with; the main window connects them.
#pragma once

#include <QString>
#include <array>
#include <string>

#include "platform/settings.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QWidget;

namespace hv {

inline constexpr int kVersionRows = 9;

struct UpdatePageControls {
  QWidget* page = nullptr;
  // Per version, in the order of kBaseVersions: "Yes" or "No", and the picture shown once merged.
  std::array<QLabel*, kVersionRows> installed{};
  std::array<QLabel*, kVersionRows> merged{};
  QLabel* successful = nullptr;  // " Succsessful ", hidden until a merge
  QLineEdit* work_folder = nullptr;
  QProgressBar* progress = nullptr;
  QAbstractButton* server1 = nullptr;
  QAbstractButton* server2 = nullptr;
  QAbstractButton* update = nullptr;
};

struct SubmissionPageControls {
  QWidget* page = nullptr;
  QComboBox* choice = nullptr;
  QAbstractButton* submit = nullptr;
  QAbstractButton* subscribe = nullptr;
  QAbstractButton* forum = nullptr;
};

struct NewsPageControls {
  QWidget* page = nullptr;
  QAbstractButton* download = nullptr;
};

struct LinksPageControls {
  QWidget* page = nullptr;
  QAbstractButton* hintvault = nullptr;
  QAbstractButton* tipwire = nullptr;
  QAbstractButton* playcast = nullptr;
  QAbstractButton* forum = nullptr;
  QAbstractButton* winsite = nullptr;
  QAbstractButton* chip_online = nullptr;
  std::array<QAbstractButton*, Settings::kLinkPageCount> links{};
  QAbstractButton* submit_link = nullptr;
};

UpdatePageControls BuildUpdatePage(QWidget* parent);
SubmissionPageControls BuildSubmissionPage(QWidget* parent);
NewsPageControls BuildNewsPage(QWidget* parent);
LinksPageControls BuildLinksPage(const Settings& settings, QWidget* parent);

// The items of the submission page's "Your Choice" list, in order.
const std::array<QString, 7>& SubmissionChoices();

// "mailto:" + address + "?subject=" + subject, the subject inserted as it is (not encoded).
std::string SubmissionMailLink(const std::string& address, const QString& subject);

}  // namespace hv
