/*
 * Builds the main wizard window from the static description in MainFormDesc and serves as the view
 * TWizardController works through. Controls, menu items and timers are created once, stored in
 * arrays indexed by their enum ids, and later reached only through those ids. User events are
 * wrapped in Forward calls to Tick, Command, MenuOpening or the Device methods. The setters below
 * change texts, pages, bars and menus. Text crosses this boundary as local-code-page bytes, and
 * file names as platform-encoded bytes.
 */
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
#include "wizard/methods.h"

namespace {

// Texts are byte strings in the local code page on both sides.
QString Q(const std::string& s) {
  // Decodes from the local 8-bit code page, matching S, so a round trip keeps any text the code
  // page can represent.
  return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}
std::string S(const QString& s) {
  return s.toLocal8Bit().toStdString();
}
QString U(const char* text) {
  return QString::fromUtf8(text);
}

// File names are bytes; the window shows them as the platform decodes them.
QString FileText(const std::string& name) {
  // decodeName uses the platform's file-name encoding rather than the locale code page; Text()
  // encodes back with QFile::encodeName to match.
  return QFile::decodeName(QByteArray::fromStdString(name));
}

// Custom item-data roles for the device list, placed above UserRole so they don't collide with
// Qt's own roles.
constexpr int kDeviceMarkRole = Qt::UserRole + 1;
constexpr int kDeviceUsableRole = Qt::UserRole + 2;

// The list shows each device's mark beside its path, greyed when it can't be opened; the
// edit box takes the bare path.
class TDeviceItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString mark = index.data(kDeviceMarkRole).toString();
    // The mark is added only to the drawn text. The item's display text stays the bare path, which
    // is what the editable box shows and returns.
    if (!mark.isEmpty()) option->text += QStringLiteral("   ") + mark;
    // Unusable devices are greyed by borrowing the palette's disabled text colour; their item
    // flags are left unchanged.
    if (!index.data(kDeviceUsableRole).toBool()) {
      option->palette.setColor(QPalette::Text,
                               option->palette.color(QPalette::Disabled, QPalette::Text));
    }
  }
};

Qt::Alignment Alignment(const TControlDesc& desc) {
  Qt::Alignment horizontal = Qt::AlignLeft;
  if (desc.align == TAlign::Center) horizontal = Qt::AlignHCenter;
  if (desc.align == TAlign::Right) horizontal = Qt::AlignRight;
  // Vertical alignment defaults to centre; only the kTop flag puts the text at the top.
  return horizontal | ((desc.flags & kTop) != 0 ? Qt::AlignTop : Qt::AlignVCenter);
}

QRect Rect(const TRect& r) {
  return QRect(r.x, r.y, r.width, r.height);
}

QColor Colour(uint32_t rgb) {
  // Unpacks a 0xRRGGBB value, for example 0xFF8000 into red 255, green 128 and blue 0.
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace

TMainForm::TMainForm(TMessageBoxes& boxes, const TStartOptions& options, QWidget* parent,
                     std::unique_ptr<TSettingsStore> store)
    : QMainWindow(parent), m_Boxes(boxes) {
  const TFormDesc& form = MainFormDesc();
  setObjectName(U(form.name));
  setWindowTitle(U(form.caption));
  setWindowIcon(ProgramIcon());
  setFont(FormFont());

  // Controls are built in description order, and Control(desc.parent) looks up an already-built
  // widget, so every parent must be described before its children.
  for (const TControlDesc& desc : form.controls) BuildControl(desc);
  BuildMenu();
  // Fixed size: the client area and the status bar, the menu bar on top.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const std::string& filter : FileDialogFilters()) filters << Q(filter);
  OpenDialog1->setNameFilters(filters);
  // The same default suffix lets ChosenFile complete a bare name typed into the open dialog.
  OpenDialog1->setDefaultSuffix(Q(FileDialogDefaultSuffix()));

  for (const TTimerDesc& desc : form.timers) {
    auto* timer = new QTimer(this);
    timer->setObjectName(U(desc.name));
    timer->setInterval(desc.intervalMs);
    const TTimer id = desc.id;
    // The timer's id is captured by value, so the same kind of slot serves every timer and still
    // reports which one fired.
    connect(timer, &QTimer::timeout, this, [this, id] { Forward([id](auto& c) { c.Tick(id); }); });
    // Stored by enum value for StartTimer and StopTimer, which index this array directly.
    m_Timers[static_cast<size_t>(id)] = timer;
  }

  // The controller gets this form as its view only after every control, menu item and timer
  // exists, so anything Start sets finds its widget.
  m_Controller =
      std::make_unique<TWizardController>(*this, m_Dispatcher, options, std::move(store));
  m_Controller->Start();
}

TMainForm::~TMainForm() {
  // The other forms may be gone already; the session's last lines are dropped.
  m_Log = nullptr;
  // m_Log was cleared first, so any AppendLog made while the controller is torn down does nothing.
  m_Controller.reset();
}

void TMainForm::SetForms(TAboutBox* aboutBox, TLog* log) {
  m_AboutBox = aboutBox;
  m_Log = log;
}

void TMainForm::BuildControl(const TControlDesc& desc) {
  const QString name = U(desc.name);
  const QString text = U(desc.text);
  // TControl::None marks a control without a parent. Only the Client and StatusPart kinds ignore
  // the parent; every other kind uses it.
  QWidget* parent = desc.parent == TControl::None ? nullptr : Control(desc.parent);
  QWidget* widget = nullptr;
  switch (desc.kind) {
    case TControlKind::Client: {
      widget = new QWidget(this);
      widget->setObjectName(name);
      // The client area has a fixed size, and with the layout's SetFixedSize constraint this fixes
      // the size of the whole window.
      widget->setFixedSize(desc.rect.width, desc.rect.height);
      setCentralWidget(widget);
      break;
    }
    case TControlKind::PageControl:
      widget = new QStackedWidget(parent);
      widget->setObjectName(name);
      widget->setGeometry(Rect(desc.rect));
      break;
    case TControlKind::Page:
      // Created without a parent because addWidget reparents it; the order of the Page
      // descriptions becomes the stack order.
      widget = new QWidget;
      widget->setObjectName(name);
      static_cast<QStackedWidget*>(parent)->addWidget(widget);
      break;
    case TControlKind::Picture: {
      auto* picture = new QLabel(parent);
      picture->setObjectName(name);
      picture->setGeometry(Rect(desc.rect));
      if (desc.picture == TPicture::Banner) picture->setPixmap(BannerPicture());
      widget = picture;
      break;
    }
    case TControlKind::Label: {
      auto* label = new QLabel(text, parent);
      label->setObjectName(name);
      if (desc.font == TFontRole::Title) label->setFont(TitleFont(desc.fontPixels));
      label->setGeometry(Rect(desc.rect));
      label->setAlignment(Alignment(desc));
      label->setWordWrap((desc.flags & kWrap) != 0);
      if ((desc.flags & kSelectable) != 0) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      }
      if (desc.textColour != kDefaultColour) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Colour(desc.textColour));
        label->setPalette(palette);
      }
      widget = label;
      break;
    }
    case TControlKind::Edit: {
      auto* edit = new QLineEdit(parent);
      edit->setObjectName(name);
      edit->setGeometry(Rect(desc.rect));
      edit->setReadOnly((desc.flags & kReadOnly) != 0);
      widget = edit;
      break;
    }
    case TControlKind::Memo: {
      auto* memo = new QPlainTextEdit(parent);
      memo->setObjectName(name);
      memo->setGeometry(Rect(desc.rect));
      memo->setReadOnly((desc.flags & kReadOnly) != 0);
      if ((desc.flags & kNoFocus) != 0) memo->setFocusPolicy(Qt::NoFocus);
      if ((desc.flags & kClickFocus) != 0) memo->setFocusPolicy(Qt::ClickFocus);
      if (desc.font == TFontRole::Narrow) memo->setFont(NarrowFormFont());
      if (desc.margin > 0) memo->document()->setDocumentMargin(desc.margin);
      if ((desc.flags & kWhite) != 0) {
        QPalette white = memo->palette();
        white.setColor(QPalette::Base, Qt::white);
        memo->setPalette(white);
      }
      memo->setPlainText(text);
      widget = memo;
      break;
    }
    case TControlKind::Button: {
      auto* button = new QPushButton(text, parent);
      button->setObjectName(name);
      button->setGeometry(Rect(desc.rect));
      // Enter on a focused button presses that button, as on the platform this tool came
      // from; Enter elsewhere presses the page's default button (keyPressEvent).
      button->setAutoDefault(true);
      if ((desc.flags & kDefault) != 0) button->setDefault(true);
      if (desc.command != TCommand::None) {
        const TCommand command = desc.command;
        connect(button, &QPushButton::clicked, this,
                [this, command] { Forward([command](auto& c) { c.Command(command); }); });
      }
      widget = button;
      break;
    }
    case TControlKind::GroupBox:
      widget = new QGroupBox(text, parent);
      widget->setObjectName(name);
      widget->setGeometry(Rect(desc.rect));
      break;
    case TControlKind::RadioButton: {
      auto* item = new QRadioButton(text, parent);
      item->setObjectName(name);
      item->setGeometry(Rect(desc.rect));
      // All radio buttons share one exclusive group, which is created for the first of them.
      if (m_PortItems == nullptr) m_PortItems = new QButtonGroup(this);
      // The group id is PortRowOf's row number minus one, so row 1 gets id 0.
      m_PortItems->addButton(item, PortRowOf(desc.id) - 1);
      if ((desc.flags & kChecked) != 0) item->setChecked(true);
      widget = item;
      break;
    }
    case TControlKind::DeviceBox: {
      auto* box = new QComboBox(parent);
      box->setObjectName(name);
      box->setGeometry(Rect(desc.rect));
      // The box is editable so a device path can be typed. NoInsert keeps typed text out of the
      // item list, which only SetDevices fills.
      box->setEditable(true);
      box->setInsertPolicy(QComboBox::NoInsert);
      box->setItemDelegate(new TDeviceItemDelegate(box));
      // The row number is captured so each handler can tell which port's box changed.
      const int n = PortRowOf(desc.id);
      // activated fires on a choice from the list and textEdited only on typing. editTextChanged
      // fires on any change, including setEditText from SetText, and editingFinished fires on
      // Enter or loss of focus.
      connect(box, &QComboBox::activated, this,
              [this, n] { Forward([n](auto& c) { c.DeviceChosen(n); }); });
      connect(box->lineEdit(), &QLineEdit::textEdited, this,
              [this, n] { Forward([n](auto& c) { c.DeviceTyped(n); }); });
      connect(box->lineEdit(), &QLineEdit::editingFinished, this,
              [this, n] { Forward([n](auto& c) { c.DeviceEditFinished(n); }); });
      connect(box, &QComboBox::editTextChanged, this,
              [this, n] { Forward([n](auto& c) { c.DeviceTextChanged(n); }); });
      widget = box;
      break;
    }
    case TControlKind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setObjectName(name);
      bar->setGeometry(Rect(desc.rect));
      // This range is only the design value; SetBar replaces it with the real maximum.
      bar->setRange(0, kBarDesignMax);
      bar->setValue(0);
      bar->setTextVisible(false);
      widget = bar;
      break;
    }
    case TControlKind::StatusPart: {
      const TStatusBarDesc& statusDesc = MainFormDesc().statusBar;
      QStatusBar* status = statusBar();
      // The description's message part is the status bar itself; every other part becomes a
      // permanent label on its right side.
      if (desc.id == statusDesc.message) {
        status->setObjectName(name);
        status->setSizeGripEnabled(statusDesc.sizeGrip);
        status->setFixedHeight(statusDesc.height);
        widget = status;
      } else {
        auto* part = new QLabel(status);
        part->setObjectName(name);
        // The right margin from the description separates this part from the next one.
        part->setContentsMargins(0, 0, desc.margin, 0);
        status->addPermanentWidget(part);
        widget = part;
      }
      break;
    }
  }
  // An empty tool-tip string in the description sets no tip.
  if (*desc.toolTip != '\0') widget->setToolTip(U(desc.toolTip));
  if ((desc.flags & kHidden) != 0) widget->hide();
  // Stored by control id so that Control() and the setters can reach the widget later.
  m_Controls[static_cast<size_t>(desc.id)] = widget;
}

void TMainForm::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu"));
  QMenu* menu = nullptr;
  // Items and separators attach to the most recent Menu entry, so the description must begin with
  // a Menu before any item.
  for (const TMenuItemDesc& desc : MainFormDesc().menu) {
    QAction* action = nullptr;
    switch (desc.kind) {
      case TMenuKind::Menu: {
        menu = bar->addMenu(U(desc.caption));
        menu->setObjectName(U(desc.name));
        action = menu->menuAction();
        // The menu's own action gets the menu name plus "Item", which keeps it distinct from the
        // QMenu object's name.
        action->setObjectName(U(desc.name) + QStringLiteral("Item"));
        const TMenuItem id = desc.id;
        connect(menu, &QMenu::aboutToShow, this,
                [this, id] { Forward([id](auto& c) { c.MenuOpening(id); }); });
        break;
      }
      case TMenuKind::Item: {
        action = menu->addAction(U(desc.caption));
        action->setObjectName(U(desc.name));
        // A status tip appears in the main window's status bar while the item is highlighted.
        if (*desc.hint != '\0') action->setStatusTip(U(desc.hint));
        const TCommand command = desc.command;
        const int argument = desc.argument;
        connect(action, &QAction::triggered, this, [this, command, argument] {
          Forward([command, argument](auto& c) { c.Command(command, argument); });
        });
        break;
      }
      case TMenuKind::Separator:
        action = menu->addSeparator();
        action->setObjectName(U(desc.name));
        break;
    }
    if (desc.hidden) action->setVisible(false);
    // Menu headers, items and separators share one array indexed by TMenuItem.
    m_MenuItems[static_cast<size_t>(desc.id)] = action;
  }
}

// --- the view ---

void TMainForm::ShowPage(TWizardPage page) {
  // The page description names both the stacked widget to show and the control that should receive
  // focus.
  const TPageDesc& desc = PageDesc(page);
  static_cast<QStackedWidget*>(Control(TControl::PageControl1))
      ->setCurrentWidget(Control(desc.control));
  // The focus left with the old page; on its own Qt would hand it to the new page's first
  // button, and Enter would then press "Terug" instead of the default button.
  Control(desc.focus)->setFocus();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // Both the main Return key and the keypad Enter press the current page's default button. The
  // page is found by matching the stack's current widget against each page description.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    const QWidget* page =
        static_cast<QStackedWidget*>(Control(TControl::PageControl1))->currentWidget();
    for (const TPageDesc& desc : MainFormDesc().pages) {
      if (Control(desc.control) == page) {
        static_cast<QPushButton*>(Control(desc.defaultButton))->click();
        return;
      }
    }
  }
  // Every other key, and Enter when no page description matches, goes to QMainWindow's usual
  // handling.
  QMainWindow::keyPressEvent(event);
}

void TMainForm::SetText(TControl control, const std::string& text) {
  const TControlDesc& desc = ControlDesc(control);
  QWidget* widget = Control(control);
  switch (desc.kind) {
    case TControlKind::Edit: {
      auto* edit = static_cast<QLineEdit*>(widget);
      // File-name edits decode the bytes as a file name and other edits as local text; Text()
      // reverses the same choice.
      edit->setText((desc.flags & kFileName) != 0 ? FileText(text) : Q(text));
      // kShowStart moves the cursor back to the first character, so a long path shows its
      // beginning instead of its end.
      if ((desc.flags & kShowStart) != 0) edit->setCursorPosition(0);
      break;
    }
    case TControlKind::DeviceBox:
      static_cast<QComboBox*>(widget)->setEditText(Q(text));
      break;
    case TControlKind::StatusPart:
      if (control == MainFormDesc().statusBar.message) {
        auto* status = static_cast<QStatusBar*>(widget);
        // An empty text clears the status message rather than showing a blank one.
        if (text.empty()) {
          status->clearMessage();
        } else {
          status->showMessage(Q(text));
        }
      } else {
        static_cast<QLabel*>(widget)->setText(Q(text));
      }
      break;
    case TControlKind::Memo:
      static_cast<QPlainTextEdit*>(widget)->setPlainText(Q(text));
      break;
    default:
      static_cast<QLabel*>(widget)->setText(Q(text));
      // Labels with a fitHeightMax are resized to their new text, and the controls that follow
      // them are moved.
      if (desc.fitHeightMax > 0) FitHeight(desc);
      break;
  }
}

void TMainForm::FitHeight(const TControlDesc& desc) {
  auto* label = static_cast<QLabel*>(Control(desc.id));
  // The height is the wrapped text's height at the label's current width, capped at fitHeightMax;
  // empty text counts as 0. For example, text that needs 45 pixels with a cap of 30 gets 30.
  const int height = label->text().isEmpty()
                         ? 0
                         : std::min(label->heightForWidth(label->width()), desc.fitHeightMax);
  // The label itself is never made shorter than 1 pixel, but its followers are placed using the
  // unclamped height.
  label->resize(label->width(), std::max(height, 1));
  for (const TControlDesc& other : MainFormDesc().controls) {
    if (other.follows != desc.id) continue;
    QWidget* follower = Control(other.id);
    // A follower starts just under the label plus its gap, or at the label's top when the label is
    // empty, and stretches down to followBottom. For example, a label at y 10 with height 30 and a
    // gap of 6 gives top 46; with followBottom 200 the follower is 154 high.
    const int top = label->y() + height + (height > 0 ? other.followGap : 0);
    follower->setGeometry(follower->x(), top, follower->width(), other.followBottom - top);
  }
}

std::string TMainForm::Text(TControl control) const {
  const TControlDesc& desc = ControlDesc(control);
  QWidget* widget = Control(control);
  // A device box returns its edit text, which may be a typed path that is not in the list.
  if (desc.kind == TControlKind::DeviceBox)
    return S(static_cast<QComboBox*>(widget)->currentText());
  if (desc.kind == TControlKind::Edit) {
    const QString text = static_cast<QLineEdit*>(widget)->text();
    return (desc.flags & kFileName) != 0 ? QFile::encodeName(text).toStdString() : S(text);
  }
  if (desc.kind == TControlKind::Label) return S(static_cast<QLabel*>(widget)->text());
  // Other control kinds have no text to read here and return an empty string.
  return {};
}

void TMainForm::SetTextKeepingEnd(TControl control, const std::string& head,
                                  const std::string& tail) {
  auto* label = static_cast<QLabel*>(Control(control));
  const QString h = Q(head);
  const QString t = Q(tail);
  const QString line = h + t;
  const QFontMetrics metrics = label->fontMetrics();
  // When the whole line is too wide, the head stays and the tail is elided from its left, so the
  // end of the tail stays visible. For example, a 200-pixel label with a 60-pixel head leaves 140
  // pixels for the tail. An empty tail leaves the line unchanged, and the full line always goes
  // into the tool tip.
  const QString shown =
      metrics.horizontalAdvance(line) <= label->width() || t.isEmpty()
          ? line
          : h + metrics.elidedText(t, Qt::ElideLeft, label->width() - metrics.horizontalAdvance(h));
  label->setText(shown);
  label->setToolTip(line);
}

void TMainForm::SetToolTip(TControl control, const std::string& text) {
  Control(control)->setToolTip(Q(text));
}

void TMainForm::SetVisible(TControl control, bool visible) {
  Control(control)->setVisible(visible);
}

void TMainForm::SetChecked(TControl control, bool checked) {
  auto* item = static_cast<QRadioButton*>(Control(control));
  // Checking a button, or unchecking one that is already unchecked, passes straight through.
  if (checked || !item->isChecked()) {
    item->setChecked(checked);
    return;
  }
  // An exclusive group refuses to uncheck its last item.
  m_PortItems->setExclusive(false);
  item->setChecked(false);
  m_PortItems->setExclusive(true);
}

bool TMainForm::Checked(TControl control) const {
  return static_cast<QRadioButton*>(Control(control))->isChecked();
}

void TMainForm::SetBar(TControl bar, int position, int maximum) {
  auto* progress = static_cast<QProgressBar*>(Control(bar));
  // The range is set before the value, because QProgressBar ignores a value outside its current
  // range.
  progress->setRange(0, maximum);
  progress->setValue(position);
}

void TMainForm::SetDevices(TControl box, const std::vector<TDeviceChoice>& devices) {
  auto* combo = static_cast<QComboBox*>(Control(box));
  // What the user has typed survives the new list.
  const QString text = combo->currentText();
  const int cursor = combo->lineEdit()->cursorPosition();
  // The blocker keeps clear, addItem and setEditText from emitting the box's signals, so refilling
  // the list is not reported to the controller as user input.
  const QSignalBlocker block(combo);
  combo->clear();
  int widest = combo->width();
  const QFontMetrics metrics = combo->view()->fontMetrics();
  for (const TDeviceChoice& device : devices) {
    const QString path = Q(device.path);
    const QString mark = Q(device.mark);
    combo->addItem(path);
    const int index = combo->count() - 1;
    combo->setItemData(index, mark, kDeviceMarkRole);
    combo->setItemData(index, device.usable, kDeviceUsableRole);
    combo->setItemData(index, Q(device.toolTip), Qt::ToolTipRole);
    // The width covers the path, the spacing and the mark plus 32 pixels of room; the popup is
    // never narrower than the box itself.
    widest = std::max(widest, metrics.horizontalAdvance(path + QStringLiteral("   ") + mark) + 32);
  }
  // Long /dev/serial/by-id names are read in full in the list, wider than the box.
  combo->view()->setMinimumWidth(widest);
  // Restores the text and cursor position that clear() removed.
  combo->setEditText(text);
  combo->lineEdit()->setCursorPosition(cursor);
}

bool TMainForm::DeviceListOpen() const {
  // Checks the popups of the four port boxes numbered 1 to 4 through PortDevice.
  for (int n = 1; n <= 4; ++n) {
    if (static_cast<QComboBox*>(Control(PortDevice(n)))->view()->isVisible()) return true;
  }
  return false;
}

void TMainForm::SetMenuItem(TMenuItem item, bool visible, bool enabled) {
  QAction* action = MenuItem(item);
  action->setEnabled(enabled);
  action->setVisible(visible);
}

void TMainForm::SetMenuCaption(TMenuItem item, const std::string& caption) {
  QString text = MenuItemDesc(item).fileName ? FileText(caption) : Q(caption);
  // A file name as a caption: '&' would otherwise become an accelerator and vanish.
  if (MenuItemDesc(item).fileName) text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  MenuItem(item)->setText(text);
}

bool TMainForm::ShowMessage(const TMessage& message) {
  const QString text = Q(message.text);
  const QString caption = Q(message.caption);
  // Yes/No and OK/Cancel messages return the user's answer. A plain OK message picks the error or
  // information box by its icon and always returns true.
  switch (message.buttons) {
    case TMessage::TButtons::YesNo:
      return m_Boxes.Question(text, caption);
    case TMessage::TButtons::OkCancel:
      return m_Boxes.OkCancel(text, caption);
    case TMessage::TButtons::Ok:
      break;
  }
  if (message.icon == TMessage::TIcon::Error) {
    m_Boxes.Error(text, caption);
  } else {
    m_Boxes.Information(text, caption);
  }
  return true;
}

TFileChoice TMainForm::ChooseImageFile(const std::optional<std::string>& directory) {
  // Without a directory, the dialog opens in the one it last showed.
  if (directory) OpenDialog1->setDirectory(Q(*directory));
  TFileChoice choice;
  if (OpenDialog1->exec() == QDialog::Accepted) {
    const QString file = ChosenFile(*OpenDialog1);
    if (!file.isEmpty()) choice.file = QFile::encodeName(file).toStdString();
  }
  // The directory is returned even after a cancel, so the caller can reopen the dialog where the
  // user last browsed.
  choice.directory = S(OpenDialog1->directory().absolutePath());
  return choice;
}

void TMainForm::StartTimer(TTimer timer) {
  m_Timers[static_cast<size_t>(timer)]->start();
}

void TMainForm::StopTimer(TTimer timer) {
  m_Timers[static_cast<size_t>(timer)]->stop();
}

void TMainForm::PaintNow() {
  // Runs pending paint and timer events so that changes show during long work, while mouse and key
  // input waits.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TMainForm::AppendLog(std::string_view line) {
  // When no log form is set, the line is dropped.
  if (m_Log != nullptr) {
    m_Log->AppendLine(QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())));
  }
}

void TMainForm::ShowLog() {
  if (m_Log == nullptr) return;
  m_Log->show();
  m_Log->raise();
  m_Log->activateWindow();
}

void TMainForm::ShowHelp(THelpEntry entry) {
  // The help window is created on first use and then kept as a child of this form.
  if (m_Help == nullptr) m_Help = new THelpWindow(this);
  switch (entry) {
    case THelpEntry::Contents:
      m_Help->ShowContents();
      break;
    case THelpEntry::Search:
      m_Help->ShowSearch();
      break;
    case THelpEntry::HowToUse:
      m_Help->ShowHowToUse();
      break;
  }
}

void TMainForm::ShowAbout() {
  // exec shows the About box modally until its OK button accepts it.
  if (m_AboutBox != nullptr) m_AboutBox->exec();
}

void TMainForm::Close() {
  // Closing goes through closeEvent, so the controller's CloseQuery can still refuse it.
  close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The window stays open when CloseQuery refuses. Closing is called only after CloseQuery has
  // agreed, before the close is accepted.
  if (!m_Controller->CloseQuery()) {
    event->ignore();
    return;
  }
  m_Controller->Closing();
  event->accept();
}
