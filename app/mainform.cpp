#include "app/mainform.h"

#include <QAbstractItemView>
#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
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
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

#include "app/aboutbox.h"
#include "app/appearance.h"
#include "app/file_dialogs.h"
#include "app/helpwindow.h"
#include "app/logform.h"
#include "app/message_boxes.h"
#include "settings/settings.h"
#include "wizard/methods.h"

namespace {

// Texts are byte strings in the local code page on both sides.
QString Q(const std::string& s) {
  return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}
std::string S(const QString& s) {
  return s.toLocal8Bit().toStdString();
}

// File names are bytes; the window shows them as the platform decodes them.
QString FileText(const std::string& name) {
  return QFile::decodeName(QByteArray::fromStdString(name));
}

// A file name as a menu caption: '&' would otherwise become an accelerator and vanish.
QString MenuCaption(const std::string& name) {
  QString caption = FileText(name);
  caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return caption;
}

constexpr int kDeviceMarkRole = Qt::UserRole + 1;
constexpr int kDeviceUsableRole = Qt::UserRole + 2;

// What the port page says of a device beside its path: an adapter or a port of the PC
// itself, the adapter's name, and why it can't be opened.
QString DeviceMark(const TSerialDevice& device) {
  QString mark =
      device.usbAdapter ? QStringLiteral("USB-adapter") : QStringLiteral("ingebouwde poort");
  if (!device.name.empty()) mark += QStringLiteral(": ") + Q(device.name);
  if (device.node != device.path) mark += QStringLiteral(" (%1)").arg(Q(device.node));
  if (!device.problem.empty()) mark += QStringLiteral(" - niet te openen: ") + Q(device.problem);
  return mark;
}

// The list shows each device's mark beside its path, greyed when it can't be opened; the
// edit box takes the bare path.
class TDeviceItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString mark = index.data(kDeviceMarkRole).toString();
    if (!mark.isEmpty()) option->text += QStringLiteral("   ") + mark;
    if (!index.data(kDeviceUsableRole).toBool()) {
      option->palette.setColor(QPalette::Text,
                               option->palette.color(QPalette::Disabled, QPalette::Text));
    }
  }
};

// A hint that must stand out from the page's other texts.
void MakeHint(QLabel* label) {
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0xA0, 0x00, 0x00));
  label->setPalette(palette);
  label->hide();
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
// How often the port page looks for adapters plugged in or pulled out.
constexpr int kPortPollMs = 1000;
// The row of buttons at the foot of every page: the default on the right.
constexpr int kButtonRowY = 154;
constexpr int kRightButtonX = 326;
constexpr int kLeftButtonX = 246;

}  // namespace

TMainForm::TMainForm(TMessageBoxes& boxes, const TStartOptions& options, QWidget* parent)
    : QMainWindow(parent),
      m_Boxes(boxes),
      m_Simulate(options.simulate),
      m_ConnectPrompt(boxes),
      m_Clock([] { return TClock::now(); }),
      m_StartSession([this](const std::string& fileName, const std::string& portName,
                            const TSessionContext& context) {
        return StartDownload(fileName, portName, context, m_Simulate);
      }) {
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
  // The time left of a download, beside the state's own status text.
  m_TimeLeft = new QLabel(status);
  m_TimeLeft->setObjectName(QStringLiteral("TimeLeft"));
  m_TimeLeft->setContentsMargins(0, 0, 6, 0);
  status->addPermanentWidget(m_TimeLeft);

  BuildMenu();
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const std::string& filter : FileDialogFilters()) filters << Q(filter);
  OpenDialog1->setNameFilters(filters);
  OpenDialog1->setDefaultSuffix(Q(FileDialogDefaultSuffix()));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kPollMs);
  connect(Timer1, &QTimer::timeout, this, &TMainForm::OnTimer);

  // The worker never waits for the window: its lines wait in the ring until this drains it.
  m_LogTimer = new QTimer(this);
  m_LogTimer->setInterval(kLogDrainMs);
  connect(m_LogTimer, &QTimer::timeout, this, &TMainForm::DrainLog);
  m_LogTimer->start();

  m_PortPoll = new QTimer(this);
  m_PortPoll->setInterval(kPortPollMs);
  connect(m_PortPoll, &QTimer::timeout, this, &TMainForm::RefreshPortDevices);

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
    device->setItemDelegate(new TDeviceItemDelegate(device));
    device->setToolTip(QStringLiteral("Apparaat voor Com %1:").arg(n));
    m_PortDevices[i] = device;
    // A device chosen or typed in a row is meant for the download: the row goes with it.
    connect(device, &QComboBox::activated, this, [this, i, n] {
      m_PortItems->button(i)->setChecked(true);
      CommitPortDevice(n);
    });
    connect(device->lineEdit(), &QLineEdit::textEdited, this,
            [this, i] { m_PortItems->button(i)->setChecked(true); });
    connect(device->lineEdit(), &QLineEdit::editingFinished, this,
            [this, n] { CommitPortDevice(n); });
    connect(device, &QComboBox::editTextChanged, this, [this, n] { ShowPortDeviceTip(n); });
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
  m_WaitLine = new QLabel(pgWaitForResponse);
  m_WaitLine->setObjectName(QStringLiteral("WaitLine"));
  m_WaitLine->setGeometry(8, 84, 393, 16);
  m_WaitHint = new QLabel(pgWaitForResponse);
  m_WaitHint->setObjectName(QStringLiteral("WaitHint"));
  m_WaitHint->setGeometry(8, 102, 393, 48);
  MakeHint(m_WaitHint);
  QPushButton* abort2 = AddButton(pgWaitForResponse, "downlAbort2",
                                  QStringLiteral("&Downloaden afbreken!"), 266, kButtonRowY, 135);
  connect(abort2, &QPushButton::clicked, this, &TMainForm::downlAbortClick);
  setDefault(pgWaitForResponse, abort2);

  pgDownloading = makePage("pgDownloading");
  AddTitle(pgDownloading, "Label4", QStringLiteral("Bezig met downloaden!"), 24,
           QRect(8, 40, 393, 32));
  m_DownLine = new QLabel(pgDownloading);
  m_DownLine->setObjectName(QStringLiteral("DownLine"));
  m_DownLine->setGeometry(8, 80, 393, 16);
  m_DownHint = new QLabel(pgDownloading);
  m_DownHint->setObjectName(QStringLiteral("DownHint"));
  m_DownHint->setGeometry(8, 98, 393, 48);
  MakeHint(m_DownHint);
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
  // Under the error text: why, in the system's words or in more words, and what to do.
  m_ErrorReason = new QLabel(pgError);
  m_ErrorReason->setObjectName(QStringLiteral("ErrorReason"));
  m_ErrorReason->setGeometry(8, 85, 393, 28);
  m_ErrorReason->setWordWrap(true);
  m_ErrorReason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_ErrorReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_ErrorAdvice = new QLabel(pgError);
  m_ErrorAdvice->setObjectName(QStringLiteral("ErrorAdvice"));
  m_ErrorAdvice->setGeometry(8, 113, 393, 40);
  m_ErrorAdvice->setWordWrap(true);
  m_ErrorAdvice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_ErrorAdvice->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPushButton* errorLog =
      AddButton(pgError, "ErrorLog", QStringLiteral("&Logboek"), kLeftButtonX - 80, kButtonRowY);
  connect(errorLog, &QPushButton::clicked, this, &TMainForm::ShowLog);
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
  SetFileName(m_pRegistry->Filename());
  if (const std::optional<int> port = m_pRegistry->Port()) SetPortIndex(ClampPortIndex(*port));
  m_pRecentFiles = m_pRegistry->RecentFiles();
  if (commandLineFile) SetFileName(*commandLineFile);
  RefreshPortDevices();
  for (int n = 1; n <= 4; ++n) m_PortDevices[n - 1]->setEditText(Q(m_pRegistry->PortDevice(n)));
}

std::string TMainForm::FileName() const {
  const QString text = FilenameEdit->text();
  if (text == FileText(m_FileName)) return m_FileName;
  return QFile::encodeName(text).toStdString();
}

void TMainForm::SetFileName(const std::string& name) {
  m_FileName = name;
  FilenameEdit->setText(FileText(name));
}

// --- the wizard ---

void TMainForm::ShowPage(QWidget* page) {
  if (PageControl1->currentWidget() == page) return;
  PageControl1->setCurrentWidget(page);
  if (page == pgPortConfig) {
    m_PortPoll->start();
  } else {
    m_PortPoll->stop();
  }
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
  if (const std::optional<TWizardMessage> message = CheckImageFile(FileName())) {
    if (message->icon == TWizardMessage::TIcon::Information) {
      m_Boxes.Information(Q(message->text), Q(message->caption));
    } else {
      m_Boxes.Error(Q(message->text), Q(message->caption));
    }
    return;
  }
  RefreshPortDevices();
  for (int n = 1; n <= 4; ++n) m_PortDevices[n - 1]->setEditText(Q(m_pRegistry->PortDevice(n)));
  ShowPage(pgPortConfig);
}

void TMainForm::BrowseClick() {
  if (const std::optional<std::string> dir = m_pRegistry->Dir()) {
    OpenDialog1->setDirectory(Q(*dir));
  }
  if (OpenDialog1->exec() == QDialog::Accepted) {
    const QString file = ChosenFile(*OpenDialog1);
    if (!file.isEmpty()) SetFileName(QFile::encodeName(file).toStdString());
  }
  // Whether confirmed or not, the next dialog opens where this one was left.
  m_pRegistry->SetDir(S(OpenDialog1->directory().absolutePath()));
}

void TMainForm::StartDowmloadClick() {
  if (m_pSession) return;
  ShowPage(pgInit);
  // Nothing of the previous download may stand beside this one.
  ClearRunDisplay();
  // Paint the page before Init holds the window; input waits, so nothing re-enters here.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  const std::string fileName = FileName();
  const std::string portName = MakePortName(PortIndex());
  const int index = PortIndex();
  m_LogRing.Push(std::string(m_Simulate ? "Simulated download" : "Download") + " of " + fileName +
                 " on " + portName +
                 (index >= 0 ? " (" + ComPortDevice(index + 1) + ")" : std::string()));
  const TSessionContext context{&m_Dispatcher, &m_ConnectPrompt, &m_LogRing};
  TDownloadStart start = m_StartSession(fileName, portName, context);
  if (!start.session) {
    // The session that failed Init is gone; nothing may reach it any more.
    SetCurrentSession(nullptr);
    m_LogRing.Push("Not started: " + start.errorText);
    ShowFailure(start.errorText, start.failureKind, start.line);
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
    ShowFailure("UpdateState: m_pSession == NULL", TFailureKind::Internal, {});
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
    ShowFailure(view.errorText, view.failureKind, view.line);
  }
  ShowLine(view);
  statusBar()->showMessage(Q(view.status));
}

void TMainForm::ShowLine(const TSessionView& view) {
  const QString device = Q(view.line.device);
  const QString line = view.line.portName.empty() && view.line.device.empty()
                           ? QString()
                           : QStringLiteral("Poort: ") + Q(LineLabel(view.line));
  for (QLabel* label : {m_WaitLine, m_DownLine}) {
    // A long /dev/serial/by-id name keeps its end, which tells adapters apart; the whole
    // name is in the tool tip.
    const QFontMetrics metrics = label->fontMetrics();
    const QString head = line.left(line.size() - device.size());
    const QString shown =
        metrics.horizontalAdvance(line) <= label->width() || device.isEmpty()
            ? line
            : head + metrics.elidedText(device, Qt::ElideLeft,
                                        label->width() - metrics.horizontalAdvance(head));
    label->setText(shown);
    label->setToolTip(line);
  }
  // The session keeps waiting as long as it takes; the technician is told what to check.
  // The device is named on the line above.
  const bool quiet = m_SilenceWatch.Quiet(view, m_Clock());
  if (quiet && view.line.received == 0) {
    m_WaitHint->setText(
        QStringLiteral("Nog geen antwoord op deze poort. Controleer de kabel, of "
                       "de juiste poort gekozen is, en of de stekker pas na "
                       "Volgende in het stopcontact is gestoken."));
  } else if (quiet) {
    m_WaitHint->setText(QStringLiteral("Al %1 seconden geen antwoord op deze poort. Controleer "
                                       "de kabel; er wordt verder gewacht.")
                            .arg(TSilenceWatch::kQuiet.count()));
  }
  m_DownHint->setText(m_WaitHint->text());
  m_WaitHint->setVisible(quiet && view.state == StateWaiting);
  m_DownHint->setVisible(quiet && view.state == StateDownloading);
  m_TimeLeft->setText(Q(view.timeLeft));
}

void TMainForm::ShowFailure(const std::string& errorText, TFailureKind kind,
                            const TLineStatus_t& line) {
  ErrorCodeEdit->setText(Q(errorText));
  ErrorCodeEdit->setCursorPosition(0);
  const TFailureHelp help = DescribeFailure(kind, line);
  m_ErrorReason->setText(Q(help.reason));
  m_ErrorAdvice->setText(Q(help.advice));
  // The advice follows the reason closely, so a reason of one line leaves it more room
  // above the buttons.
  const int reasonTop = m_ErrorReason->y();
  const int reasonHeight =
      help.reason.empty() ? 0 : std::min(m_ErrorReason->heightForWidth(m_ErrorReason->width()), 28);
  m_ErrorReason->resize(m_ErrorReason->width(), std::max(reasonHeight, 1));
  const int adviceTop = reasonTop + reasonHeight + (reasonHeight > 0 ? 4 : 0);
  m_ErrorAdvice->setGeometry(m_ErrorAdvice->x(), adviceTop, m_ErrorAdvice->width(),
                             kButtonRowY - 2 - adviceTop);
}

void TMainForm::ClearRunDisplay() {
  statusBar()->clearMessage();
  m_TimeLeft->clear();
  for (int i = 0; i < 3; ++i) {
    m_ProgressBar[i]->setRange(0, 15);
    m_ProgressBar[i]->setValue(0);
    m_ProgTitle[i]->clear();
    m_ProgCur[i]->clear();
    m_ProgMax[i]->clear();
  }
  for (QLabel* label : {m_WaitLine, m_DownLine, m_ErrorReason, m_ErrorAdvice}) label->clear();
  m_WaitHint->hide();
  m_DownHint->hide();
  m_SilenceWatch = TSilenceWatch();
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
  // Nothing may report to the session once it is gone.
  if (CurrentReporter() == m_pSession.get()) SetCurrentReporter(nullptr);
  m_pSession.reset();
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

void TMainForm::SetDeviceRoots(const TDeviceRoots& roots) {
  m_DeviceRoots = roots;
  RefreshPortDevices();
}

void TMainForm::RefreshPortDevices() {
  // The user is choosing from an open list: it stays as it is until the next look.
  for (QComboBox* combo : m_PortDevices) {
    if (combo->view()->isVisible()) return;
  }
  std::vector<TSerialDevice> devices = ListSerialDevices(m_DeviceRoots);
  if (devices != m_ShownDevices) FillPortDevices(devices);
}

void TMainForm::FillPortDevices(const std::vector<TSerialDevice>& devices) {
  m_ShownDevices = devices;
  for (int i = 0; i < 4; ++i) {
    QComboBox* combo = m_PortDevices[i];
    // What the user has typed survives the new list.
    const QString text = combo->currentText();
    const int cursor = combo->lineEdit()->cursorPosition();
    const QSignalBlocker block(combo);
    combo->clear();
    int widest = combo->width();
    const QFontMetrics metrics = combo->view()->fontMetrics();
    for (const TSerialDevice& device : devices) {
      const QString path = Q(device.path);
      const QString mark = DeviceMark(device);
      combo->addItem(path);
      const int index = combo->count() - 1;
      combo->setItemData(index, mark, kDeviceMarkRole);
      combo->setItemData(index, device.problem.empty(), kDeviceUsableRole);
      combo->setItemData(index, path + QLatin1Char('\n') + mark, Qt::ToolTipRole);
      widest =
          std::max(widest, metrics.horizontalAdvance(path + QStringLiteral("   ") + mark) + 32);
    }
    // Long /dev/serial/by-id names are read in full in the list, wider than the box.
    combo->view()->setMinimumWidth(widest);
    combo->setEditText(text);
    combo->lineEdit()->setCursorPosition(cursor);
  }
  for (int n = 1; n <= 4; ++n) ShowPortDeviceTip(n);
}

void TMainForm::ShowPortDeviceTip(int n) {
  QComboBox* combo = m_PortDevices[n - 1];
  const QString text = combo->currentText().trimmed();
  QString tip = QStringLiteral("Apparaat voor Com %1:").arg(n);
  if (!text.isEmpty()) tip += QLatin1Char('\n') + text;
  for (const TSerialDevice& device : m_ShownDevices) {
    if (Q(device.path) == text) tip += QLatin1Char('\n') + DeviceMark(device);
  }
  combo->setToolTip(tip);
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
    m_Recent[i]->setData(QByteArray::fromStdString(entry(i)));
    m_Recent[i]->setVisible(!entry(i).empty() && onWelcome);
  }
}

void TMainForm::OnRecent(QAction* item) {
  SetFileName(item->data().toByteArray().toStdString());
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
  m_pRegistry->SetFilename(FileName());
  m_pRegistry->SetPort(PortIndex());
  m_pRegistry->Sync();
  // Abort is cooperative, so the worker returns at once and the session can go before the
  // program ends.
  if (m_pSession && !m_ConnectPrompt.IsOpen()) {
    Timer1->stop();
    DestroySession();
  }
}
