#include "app/mainform.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "app/aboutbox.h"
#include "app/appearance.h"
#include "app/file_dialogs.h"
#include "app/helpwindow.h"
#include "app/logform.h"
#include "app/message_boxes.h"
#include "app/settings.h"
#include "platform/serial_port.h"
#include "session/wizard.h"

namespace {

// Texts are byte strings in the local code page on both sides.
QString Q(const std::string& s) {
  return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}
std::string S(const QString& s) {
  return s.toLocal8Bit().toStdString();
}

// A file name as a menu caption: '&' would otherwise become an accelerator and vanish.
QString MenuCaption(const std::string& name) {
  QString caption = Q(name);
  caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return caption;
}

const char* const kInstructions[] = {
    "1. Kies de te downloaden",
    "    Telvora file.",
    "    Klik volgende om verder te gaan.",
    "",
    "2. Controlleer of de juiste",
    "    COM-poort is geselecteerd.",
    "    Klik volgende om verder te gaan.",
    "",
    "3. Trek de stekker uit het",
    "    stopcontact en sluit de seriele",
    "    kabel aan tussen de PC",
    "    en de Telvora.",
    "    Klik volgende om verder te gaan.",
    "",
    "4. Wacht tot de bestanden klaar zijn.",
    "    (.dl-bestanden zijn snel klaar)",
    "",
    "5. Steek de Telvora in het",
    "    stopcontact, wanneer dit vermeld",
    "    wordt.",
    "",
    "6. Wacht tot het downloaden klaar",
    "    is. (meestal 15 minuten)",
    "",
    "7. De Telvora is nu klaar om",
    "    gebruikt te worden met de nieuwe",
    "    software.",
};

constexpr int kPollMs = 200;
constexpr int kLogDrainMs = 100;
// The row of buttons at the foot of every page: the default on the right.
constexpr int kButtonRowY = 154;
constexpr int kRightButtonX = 326;
constexpr int kLeftButtonX = 246;

}  // namespace

TMainForm::TMainForm(TMessageBoxes& boxes, const TStartOptions& options, QWidget* parent)
    : QMainWindow(parent), m_Boxes(boxes), m_Simulate(options.simulate), m_ConnectPrompt(boxes) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Brevant Server"));
  setWindowIcon(ProgramIcon());
  setFont(FormFont());

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("Client"));
  // The status line takes the last 23 pixels of the 611 x 415 client area.
  client->setFixedSize(611, 415 - 23);
  setCentralWidget(client);

  PageControl1 = new QStackedWidget(client);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setGeometry(8, 0, 409, 185);
  BuildPages();

  auto* memo = new QPlainTextEdit(client);
  memo->setObjectName(QStringLiteral("Memo1"));
  memo->setGeometry(427, 1, 180, 376);
  memo->setFocusPolicy(Qt::ClickFocus);
  memo->setFont(NarrowFormFont());
  memo->document()->setDocumentMargin(2);
  QPalette white = memo->palette();
  white.setColor(QPalette::Base, Qt::white);
  memo->setPalette(white);
  QStringList lines;
  for (const char* line : kInstructions) lines << QString::fromLatin1(line);
  memo->setPlainText(lines.join(QLatin1Char('\n')));

  BuildProgressGroups(client);

  QStatusBar* status = statusBar();
  status->setObjectName(QStringLiteral("StatusLine"));
  status->setSizeGripEnabled(false);
  status->setFixedHeight(23);

  BuildMenu();
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  OpenDialog1->setNameFilters({QStringLiteral("Image bestand (*.bin *.dl)"),
                               QStringLiteral("DSM-cc (*.dl)"), QStringLiteral("z-modem (*.bin)")});
  OpenDialog1->setDefaultSuffix(QStringLiteral("dl"));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kPollMs);
  connect(Timer1, &QTimer::timeout, this, &TMainForm::OnTimer);

  // The worker never waits for the window: its lines wait in the ring until this drains it.
  m_LogTimer = new QTimer(this);
  m_LogTimer->setInterval(kLogDrainMs);
  connect(m_LogTimer, &QTimer::timeout, this, &TMainForm::DrainLog);
  m_LogTimer->start();

  FormCreate(options.file);
}

TMainForm::~TMainForm() {
  // The other forms may be gone already; the session's last lines are dropped.
  m_Log = nullptr;
  if (m_pSession) {
    m_pSession->Abort();
    DestroySession();
  }
}

void TMainForm::SetForms(TAboutBox* aboutBox, TLog* log) {
  m_AboutBox = aboutBox;
  m_Log = log;
}

QPushButton* TMainForm::AddButton(QWidget* page, const char* name, const QString& caption, int x,
                                  int y, int width) {
  auto* button = new QPushButton(caption, page);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(x, y, width, 25);
  // Enter on a focused button presses that button, as on the platform this tool came from.
  button->setAutoDefault(true);
  return button;
}

QLabel* TMainForm::AddTitle(QWidget* page, const char* name, const QString& text, int pixels,
                            const QRect& geometry, Qt::Alignment alignment) {
  auto* label = new QLabel(text, page);
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(TitleFont(pixels));
  label->setGeometry(geometry);
  label->setAlignment(alignment | Qt::AlignVCenter);
  // The platform's sans is wider than the font the titles were set in: wrap, don't clip.
  label->setWordWrap(true);
  return label;
}

void TMainForm::BuildPages() {
  auto makePage = [this](const char* name) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    PageControl1->addWidget(page);
    return page;
  };
  auto setDefault = [this](QWidget* page, QPushButton* button) {
    button->setDefault(true);
    m_DefaultButtons.emplace_back(page, button);
  };

  // pgWelcome: banner, file name, browse.
  pgWelcome = makePage("pgWelcome");
  auto* banner = new QLabel(pgWelcome);
  banner->setObjectName(QStringLiteral("Image1"));
  banner->setGeometry(3, 2, 402, 111);
  banner->setPixmap(BannerPicture());
  auto* filenameLabel = new QLabel(QStringLiteral("Bestandsnaam:"), pgWelcome);
  filenameLabel->setObjectName(QStringLiteral("Filename"));
  filenameLabel->setGeometry(6, 114, 200, 14);
  FilenameEdit = new QLineEdit(pgWelcome);
  FilenameEdit->setObjectName(QStringLiteral("FilenameEdit"));
  FilenameEdit->setGeometry(6, 129, 312, 22);
  filenameLabel->setBuddy(FilenameEdit);
  QPushButton* browse =
      AddButton(pgWelcome, "Browse", QStringLiteral("Bladeren"), kRightButtonX, 127);
  connect(browse, &QPushButton::clicked, this, &TMainForm::BrowseClick);
  QPushButton* welcomeExit =
      AddButton(pgWelcome, "welcomeExit", QStringLiteral("V&erlaten"), kLeftButtonX, kButtonRowY);
  connect(welcomeExit, &QPushButton::clicked, this, &QWidget::close);
  QPushButton* welcomeNext =
      AddButton(pgWelcome, "welcomeNext", QStringLiteral("&Volgende"), kRightButtonX, kButtonRowY);
  connect(welcomeNext, &QPushButton::clicked, this, &TMainForm::welcomeNextClick);
  setDefault(pgWelcome, welcomeNext);

  // pgPortConfig: the four port names, each with the device it stands for.
  pgPortConfig = makePage("pgPortConfig");
  Port = new QGroupBox(QStringLiteral(" Port "), pgPortConfig);
  Port->setObjectName(QStringLiteral("Port"));
  Port->setGeometry(6, 4, 395, 140);
  m_PortItems = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    const int n = i + 1;
    auto* item = new QRadioButton(QStringLiteral("Com %1:").arg(n), Port);
    item->setObjectName(QStringLiteral("PortItem%1").arg(n));
    item->setGeometry(12, 22 + i * 29, 64, 22);
    m_PortItems->addButton(item, i);
    auto* device = new QComboBox(Port);
    device->setObjectName(QStringLiteral("PortDevice%1").arg(n));
    device->setGeometry(84, 21 + i * 29, 300, 24);
    device->setEditable(true);
    device->setInsertPolicy(QComboBox::NoInsert);
    device->setToolTip(QStringLiteral("Apparaat voor Com %1:").arg(n));
    m_PortDevices[i] = device;
    connect(device, &QComboBox::activated, this, [this, n] { CommitPortDevice(n); });
    connect(device->lineEdit(), &QLineEdit::editingFinished, this,
            [this, n] { CommitPortDevice(n); });
  }
  m_PortItems->button(0)->setChecked(true);
  QPushButton* portBack = AddButton(pgPortConfig, "PortConfigBackBn", QStringLiteral("&Terug"),
                                    kLeftButtonX, kButtonRowY);
  connect(portBack, &QPushButton::clicked, this, [this] { ShowPage(pgWelcome); });
  QPushButton* portNext = AddButton(pgPortConfig, "PortConfigNextBn", QStringLiteral("&Volgende"),
                                    kRightButtonX, kButtonRowY);
  connect(portNext, &QPushButton::clicked, this, [this] {
    for (int n = 1; n <= 4; ++n) CommitPortDevice(n);
    ShowPage(pgDisconnect);
  });
  setDefault(pgPortConfig, portNext);

  // pgDisconnect: unplug, connect the cable.
  pgDisconnect = makePage("pgDisconnect");
  AddTitle(pgDisconnect, "Label7", QStringLiteral("Downloaden"), 24, QRect(8, 6, 393, 32));
  auto* disconnectText = new QPlainTextEdit(pgDisconnect);
  disconnectText->setGeometry(8, 46, 393, 96);
  disconnectText->setReadOnly(true);
  disconnectText->setFocusPolicy(Qt::NoFocus);
  disconnectText->setPlainText(
      QStringLiteral("Trek de stekker uit, \nsteek de seriele kabel in.\n\n"
                     "Klik Volgende om verder te gaan!"));
  QPushButton* disconnBack =
      AddButton(pgDisconnect, "DisconnBackBn", QStringLiteral("&Terug"), kLeftButtonX, kButtonRowY);
  connect(disconnBack, &QPushButton::clicked, this, [this] { ShowPage(pgPortConfig); });
  QPushButton* startDownload = AddButton(pgDisconnect, "StartDownload", QStringLiteral("&Volgende"),
                                         kRightButtonX, kButtonRowY);
  connect(startDownload, &QPushButton::clicked, this, &TMainForm::StartDowmloadClick);
  setDefault(pgDisconnect, startDownload);

  // pgInit: the session opens what it needs.
  pgInit = makePage("pgInit");
  AddTitle(pgInit, "Label1", QStringLiteral("Initializeren..."), 24, QRect(0, 16, 409, 32),
           Qt::AlignHCenter);
  auto* wait = new QLabel(QStringLiteral("Even geduld a.u.b.!"), pgInit);
  wait->setObjectName(QStringLiteral("Label2"));
  wait->setGeometry(8, 66, 393, 16);
  wait->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  auto* notYet = new QLabel(QStringLiteral("(Stekker nog niet insteken!)"), pgInit);
  notYet->setObjectName(QStringLiteral("Label8"));
  notYet->setGeometry(8, 88, 393, 16);
  notYet->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  // Pressing it does nothing: the session cannot be stopped while it prepares.
  QPushButton* initAbort =
      AddButton(pgInit, "InitAbortButton", QStringLiteral("&Afbreken"), kRightButtonX, kButtonRowY);
  setDefault(pgInit, initAbort);

  // pgWaitForResponse: the box may be plugged in now.
  pgWaitForResponse = makePage("pgWaitForResponse");
  AddTitle(pgWaitForResponse, "Label3", QStringLiteral("Steek de stekker in het stopcontact!"), 20,
           QRect(8, 24, 393, 56));
  QPushButton* abort2 = AddButton(pgWaitForResponse, "downlAbort2",
                                  QStringLiteral("&Downloaden afbreken!"), 266, kButtonRowY, 135);
  connect(abort2, &QPushButton::clicked, this, &TMainForm::downlAbortClick);
  setDefault(pgWaitForResponse, abort2);

  pgDownloading = makePage("pgDownloading");
  AddTitle(pgDownloading, "Label4", QStringLiteral("Bezig met downloaden!"), 24,
           QRect(8, 40, 393, 32));
  QPushButton* abort = AddButton(pgDownloading, "downlAbort", QStringLiteral("&Afbreken"),
                                 kRightButtonX, kButtonRowY);
  connect(abort, &QPushButton::clicked, this, &TMainForm::downlAbortClick);
  setDefault(pgDownloading, abort);

  pgOk = makePage("pgOk");
  AddTitle(pgOk, "Label5", QStringLiteral("Downloaden geslaagd!"), 24, QRect(8, 40, 393, 32));
  QPushButton* ok = AddButton(pgOk, "OK", QStringLiteral("&Ok"), kRightButtonX, kButtonRowY);
  connect(ok, &QPushButton::clicked, this, &TMainForm::OKClick);
  setDefault(pgOk, ok);

  pgError = makePage("pgError");
  AddTitle(pgError, "Label6", QStringLiteral("Fout!"), 24, QRect(8, 6, 393, 32));
  ErrorCodeEdit = new QLineEdit(pgError);
  ErrorCodeEdit->setObjectName(QStringLiteral("ErrorCodeEdit"));
  ErrorCodeEdit->setGeometry(8, 60, 393, 22);
  QPushButton* errorExit =
      AddButton(pgError, "ErrorExit", QStringLiteral("&Verlaten"), kLeftButtonX, kButtonRowY);
  connect(errorExit, &QPushButton::clicked, this, &QWidget::close);
  QPushButton* restart =
      AddButton(pgError, "Restart", QStringLiteral("&Herstarten"), kRightButtonX, kButtonRowY);
  connect(restart, &QPushButton::clicked, this, &TMainForm::RestartClick);
  setDefault(pgError, restart);
}

void TMainForm::BuildProgressGroups(QWidget* client) {
  const int tops[3] = {190, 257, 321};
  for (int i = 0; i < 3; ++i) {
    const int n = i + 1;
    auto* group = new QGroupBox(client);
    group->setObjectName(QStringLiteral("GroupBox%1").arg(n));
    group->setGeometry(7, tops[i], 410, 56);

    QLabel* title = new QLabel(group);
    title->setObjectName(QStringLiteral("ProgTitle%1").arg(n));
    title->setGeometry(8, 4, 393, 14);
    title->setAlignment(Qt::AlignCenter);
    QLabel* cur = new QLabel(group);
    cur->setObjectName(QStringLiteral("ProgCur%1").arg(n));
    cur->setGeometry(9, 18, 44, 14);
    cur->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QLabel* max = new QLabel(group);
    max->setObjectName(QStringLiteral("ProgMax%1").arg(n));
    max->setGeometry(363, 18, 37, 14);
    max->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* bar = new QProgressBar(group);
    bar->setObjectName(QStringLiteral("ProgressBar%1").arg(n));
    bar->setGeometry(9, 34, 391, 16);
    bar->setRange(0, 15);
    bar->setValue(0);
    bar->setTextVisible(false);

    m_ProgTitle[i] = title;
    m_ProgCur[i] = cur;
    m_ProgMax[i] = max;
    m_ProgressBar[i] = bar;
  }
}

void TMainForm::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu"));

  File1 = bar->addMenu(QStringLiteral("&Bestand"));
  File1->setObjectName(QStringLiteral("File1"));
  File1->menuAction()->setObjectName(QStringLiteral("File1Item"));
  connect(File1, &QMenu::aboutToShow, this, &TMainForm::File1Click);
  Open1 = File1->addAction(QStringLiteral("&Open"), this, &TMainForm::BrowseClick);
  Open1->setObjectName(QStringLiteral("Open1"));
  Separator1 = File1->addSeparator();
  Separator1->setObjectName(QStringLiteral("Separator1"));
  Separator1->setVisible(false);
  for (int i = 0; i < 5; ++i) {
    QAction* recent = File1->addAction(QString());
    recent->setObjectName(QStringLiteral("Recent%1").arg(i + 1));
    recent->setVisible(false);
    connect(recent, &QAction::triggered, this, [this, recent] { OnRecent(recent); });
    m_Recent[i] = recent;
  }
  Separator2 = File1->addSeparator();
  Separator2->setObjectName(QStringLiteral("Separator2"));
  QAction* logItem = File1->addAction(QStringLiteral("&Logboek"), this, &TMainForm::ShowLog);
  logItem->setObjectName(QStringLiteral("Logboek1"));
  logItem->setStatusTip(QStringLiteral("Toon het logboek van de downloads."));
  QAction* exit = File1->addAction(QStringLiteral("&Verlaten"), this, &QWidget::close);
  exit->setObjectName(QStringLiteral("Exit1"));

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("HelpMenu"));
  struct {
    const char* name;
    const char* caption;
    const char* hint;
    void (TMainForm::*handler)();
  } const items[] = {
      {"HelpContentsItem", "&Inhoud", "Toon het Help scherm.", &TMainForm::HelpContents},
      {"HelpSearchItem", "&Zoek Help Op...", "Zoek Help op onderwerp", &TMainForm::HelpSearch},
      {"HelpHowToUseItem", "&Hoe Help gebruiken", "Help bij het gebruiken van het help systeem",
       &TMainForm::HelpHowToUse},
  };
  for (const auto& item : items) {
    QAction* action = help->addAction(QString::fromLatin1(item.caption), this, item.handler);
    action->setObjectName(QString::fromLatin1(item.name));
    action->setStatusTip(QString::fromLatin1(item.hint));
  }
  help->addSeparator()->setObjectName(QStringLiteral("N3"));
  QAction* about = help->addAction(QStringLiteral("&Over..."), this, &TMainForm::HelpAbout);
  about->setObjectName(QStringLiteral("HelpAboutItem"));
  about->setStatusTip(QStringLiteral("Toon programma informatie"));
}

void TMainForm::FormCreate(std::optional<std::string> commandLineFile) {
  ShowPage(pgWelcome);
  m_pRegistry = std::make_unique<TSettings>();
  m_pRegistry->ApplyPortDevices();
  FilenameEdit->setText(Q(m_pRegistry->Filename()));
  if (const std::optional<int> port = m_pRegistry->Port()) SetPortIndex(ClampPortIndex(*port));
  m_pRecentFiles = m_pRegistry->RecentFiles();
  if (commandLineFile) FilenameEdit->setText(Q(*commandLineFile));
  RefreshPortDevices();
}

// --- the wizard ---

void TMainForm::ShowPage(QWidget* page) {
  if (PageControl1->currentWidget() == page) return;
  PageControl1->setCurrentWidget(page);
  // The focus left with the old page; on its own Qt would hand it to the new page's first
  // button, and Enter would then press "Terug" instead of the default button.
  if (page == pgWelcome) {
    FilenameEdit->setFocus();
  } else if (QPushButton* button = DefaultButton(page)) {
    button->setFocus();
  }
}

QPushButton* TMainForm::DefaultButton(QWidget* page) const {
  for (const auto& [p, button] : m_DefaultButtons) {
    if (p == page) return button;
  }
  return nullptr;
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (QPushButton* button = DefaultButton(PageControl1->currentWidget())) {
      button->click();
      return;
    }
  }
  QMainWindow::keyPressEvent(event);
}

void TMainForm::welcomeNextClick() {
  if (const std::optional<TWizardMessage> message = CheckImageFile(S(FilenameEdit->text()))) {
    if (message->icon == TWizardMessage::TIcon::Information) {
      m_Boxes.Information(Q(message->text), Q(message->caption));
    } else {
      m_Boxes.Error(Q(message->text), Q(message->caption));
    }
    return;
  }
  RefreshPortDevices();
  ShowPage(pgPortConfig);
}

void TMainForm::BrowseClick() {
  if (const std::optional<std::string> dir = m_pRegistry->Dir()) {
    OpenDialog1->setDirectory(Q(*dir));
  }
  if (OpenDialog1->exec() == QDialog::Accepted) {
    const QString file = ChosenFile(*OpenDialog1);
    if (!file.isEmpty()) FilenameEdit->setText(file);
  }
  // Whether confirmed or not, the next dialog opens where this one was left.
  m_pRegistry->SetDir(S(OpenDialog1->directory().absolutePath()));
}

void TMainForm::StartDowmloadClick() {
  if (m_pSession) return;
  ShowPage(pgInit);
  // Paint the page before Init holds the window; input waits, so nothing re-enters here.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  const std::string fileName = S(FilenameEdit->text());
  const std::string portName = MakePortName(PortIndex());
  const int index = PortIndex();
  m_LogRing.Push(std::string(m_Simulate ? "Simulated download" : "Download") + " of " + fileName +
                 " on " + portName +
                 (index >= 0 ? " (" + ComPortDevice(index + 1) + ")" : std::string()));
  const TSessionContext context{&m_Dispatcher, &m_ConnectPrompt, &m_LogRing};
  TDownloadStart start = StartDownload(fileName, portName, context, m_Simulate);
  if (!start.session) {
    // The session that failed Init is gone; nothing may reach it any more.
    SetCurrentSession(nullptr);
    m_LogRing.Push("Not started: " + start.errorText);
    ErrorCodeEdit->setText(Q(start.errorText));
    ShowPage(pgError);
    DrainLog();
    return;
  }
  m_pSession = std::move(start.session);
  AddRecentFile(fileName);
  m_pSession->Start();
  Timer1->start();
}

void TMainForm::downlAbortClick() {
  if (m_pSession) m_pSession->Abort();
}

void TMainForm::OKClick() {
  ShowPage(pgWelcome);
}

void TMainForm::RestartClick() {
  ShowPage(pgWelcome);
}

// --- following the session ---

void TMainForm::OnTimer() {
  if (!m_pSession) return;
  UpdateState();
  UpdateProgress();
  const uint8_t state = m_pSession->GetState();
  // The "Connect.." question runs inside the worker's publish call; destroying the session
  // under it would wait for a worker that waits for this thread. The next tick does it.
  if (IsFinalState(state) && !m_ConnectPrompt.IsOpen()) {
    Timer1->stop();
    std::string errorText;
    m_pSession->GetError(errorText);
    m_LogRing.Push(std::string(StateText(state)) +
                   (state == StateError ? ": " + errorText : std::string()));
    DestroySession();
  }
}

void TMainForm::UpdateState() {
  if (!m_pSession) {
    ErrorCodeEdit->setText(QStringLiteral("UpdateState: m_pSession == NULL"));
    ShowPage(pgError);
    return;
  }
  const TSessionView view = ReadSession(*m_pSession);
  if (view.page) {
    QWidget* page = nullptr;
    switch (*view.page) {
      case TWizardPage::Welcome:
        page = pgWelcome;
        break;
      case TWizardPage::PortConfig:
        page = pgPortConfig;
        break;
      case TWizardPage::Disconnect:
        page = pgDisconnect;
        break;
      case TWizardPage::Init:
        page = pgInit;
        break;
      case TWizardPage::WaitForResponse:
        page = pgWaitForResponse;
        break;
      case TWizardPage::Downloading:
        page = pgDownloading;
        break;
      case TWizardPage::Ok:
        page = pgOk;
        break;
      case TWizardPage::Error:
        page = pgError;
        break;
    }
    ShowPage(page);
  }
  if (view.state == StateError || view.state == StateAborted) {
    ErrorCodeEdit->setText(Q(view.errorText));
  }
  statusBar()->showMessage(Q(view.status));
}

void TMainForm::UpdateProgress() {
  if (!m_pSession) return;
  TSDLProgress_t progress[3];
  m_pSession->CopyProgress(progress);
  ShowProgress(progress);
}

void TMainForm::ShowProgress(const TSDLProgress_t progress[3]) {
  for (int i = 0; i < 3; ++i) {
    // The bar holds 16-bit values: the low words, and a position beyond the end shows full.
    const int max = static_cast<uint16_t>(progress[i].Max);
    const int pos = std::min<int>(static_cast<uint16_t>(progress[i].Pos), max);
    // A range of 0..0 would make the bar run as a busy indicator; an empty bar is meant.
    m_ProgressBar[i]->setRange(0, max == 0 ? 1 : max);
    m_ProgressBar[i]->setValue(pos);
    m_ProgTitle[i]->setText(Q(progress[i].Title));
    m_ProgMax[i]->setText(QString::number(progress[i].Max));
    m_ProgCur[i]->setText(QString::number(progress[i].Pos));
  }
}

void TMainForm::DestroySession() {
  const TBrevant* gone = m_pSession.get();
  m_pSession.reset();
  if (CurrentSession() == gone) SetCurrentSession(nullptr);
  DrainLog();
}

void TMainForm::DrainLog() {
  m_LogRing.Drain([this](std::string_view line) {
    if (m_Log != nullptr) {
      m_Log->AppendLine(QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())));
    }
  });
}

// --- the port page ---

int TMainForm::PortIndex() const {
  return m_PortItems->checkedId();
}

void TMainForm::SetPortIndex(int index) {
  if (QAbstractButton* item = m_PortItems->button(index)) {
    item->setChecked(true);
    return;
  }
  // An exclusive group refuses to uncheck its last item.
  m_PortItems->setExclusive(false);
  for (QAbstractButton* item : m_PortItems->buttons()) item->setChecked(false);
  m_PortItems->setExclusive(true);
}

void TMainForm::RefreshPortDevices() {
  QStringList present;
  for (const TSerialDevice& device : ListSerialDevices()) present << Q(device.path);
  for (int i = 0; i < 4; ++i) {
    QComboBox* combo = m_PortDevices[i];
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(present);
    combo->setEditText(Q(m_pRegistry->PortDevice(i + 1)));
  }
}

void TMainForm::CommitPortDevice(int n) {
  QComboBox* combo = m_PortDevices[n - 1];
  const std::string device = S(combo->currentText().trimmed());
  const std::string stored = m_pRegistry->PortDevice(n);
  if (device.empty()) {
    combo->setEditText(Q(stored));
    return;
  }
  if (device != stored) m_pRegistry->SetPortDevice(n, device);
}

// --- menu ---

void TMainForm::File1Click() {
  const bool onWelcome = PageControl1->currentWidget() == pgWelcome;
  Open1->setEnabled(onWelcome);
  const auto entry = [this](int i) {
    return i < static_cast<int>(m_pRecentFiles.size()) ? m_pRecentFiles[static_cast<size_t>(i)]
                                                       : std::string();
  };
  Separator1->setVisible(!entry(0).empty() && onWelcome);
  for (int i = 0; i < 5; ++i) {
    m_Recent[i]->setText(MenuCaption(entry(i)));
    m_Recent[i]->setData(Q(entry(i)));
    m_Recent[i]->setVisible(!entry(i).empty() && onWelcome);
  }
}

void TMainForm::OnRecent(QAction* item) {
  FilenameEdit->setText(item->data().toString());
}

void TMainForm::AddRecentFile(const std::string& fileName) {
  ::AddRecentFile(m_pRecentFiles, fileName);
  m_pRegistry->StoreRecentFiles(m_pRecentFiles);
}

void TMainForm::ShowLog() {
  if (m_Log == nullptr) return;
  DrainLog();
  m_Log->show();
  m_Log->raise();
  m_Log->activateWindow();
}

void TMainForm::HelpContents() {
  if (m_Help == nullptr) m_Help = new THelpWindow(this);
  m_Help->ShowContents();
}

void TMainForm::HelpSearch() {
  if (m_Help == nullptr) m_Help = new THelpWindow(this);
  m_Help->ShowSearch();
}

void TMainForm::HelpHowToUse() {
  if (m_Help == nullptr) m_Help = new THelpWindow(this);
  m_Help->ShowHowToUse();
}

void TMainForm::HelpAbout() {
  if (m_AboutBox != nullptr) m_AboutBox->exec();
}

// --- closing ---

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!OnCloseQuery()) {
    event->ignore();
    return;
  }
  OnFormClose();
  event->accept();
}

bool TMainForm::OnCloseQuery() {
  if (!m_pSession) return true;
  return m_Boxes.Question(QStringLiteral("Brevant in progress!\nDo you really want to exit?"),
                          QStringLiteral("Exit"));
}

void TMainForm::OnFormClose() {
  if (m_pSession) m_pSession->Abort();
  m_pRegistry->SetFilename(S(FilenameEdit->text()));
  m_pRegistry->SetPort(PortIndex());
  m_pRegistry->Sync();
  // Abort is cooperative, so the worker returns at once and the session can go before the
  // program ends.
  if (m_pSession && !m_ConnectPrompt.IsOpen()) {
    Timer1->stop();
    DestroySession();
  }
}
