#include "app/helpwindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVBoxLayout>

#include "app/appearance.h"
#include "platform/line_rate.h"

namespace {

struct THelpTopic {
  const char* anchor;
  const char* title;
  const char* keywords;  // extra words the search field finds the topic by
  const char* html;
};

const THelpTopic kTopics[] = {
    {"inhoud", "Inhoud", "overzicht index",
     "<h2>Brevant Server</h2>"
     "<p>Brevant Server laadt nieuwe software in een Telvora via een seriele kabel.</p>"
     "<ul>"
     "<li><a href=\"#downloaden\">Een image downloaden</a></li>"
     "<li><a href=\"#poort\">De COM-poort kiezen</a></li>"
     "<li><a href=\"#problemen\">Problemen oplossen</a></li>"
     "<li><a href=\"#fouten\">Foutmeldingen en hun codes</a></li>"
     "<li><a href=\"#logboek\">Het logboek</a></li>"
     "<li><a href=\"#help\">Help gebruiken</a></li>"
     "</ul>"},
    {"downloaden", "Een image downloaden", "wizard volgende bestand image dl bin stekker",
     "<h2>Een image downloaden</h2>"
     "<ol>"
     "<li>Kies het image: typ de naam, klik <b>Bladeren</b> of kies <b>Bestand &gt; Open</b>. "
     "Een <tt>.dl</tt>-bestand gaat met DSM-CC, een <tt>.bin</tt>-bestand met z-modem. "
     "Klik <b>Volgende</b>.</li>"
     "<li>Kies de COM-poort waar de kabel op zit en klik <b>Volgende</b>.</li>"
     "<li>Trek de stekker van de Telvora uit het stopcontact en sluit de seriele kabel aan "
     "tussen de PC en de Telvora. Klik <b>Volgende</b>.</li>"
     "<li>Wacht tot de bestanden klaar zijn (<tt>.dl</tt>-bestanden zijn snel klaar). Steek de "
     "stekker pas in het stopcontact als het venster dat vraagt: "
     "<i>Steek de stekker in het stopcontact!</i></li>"
     "<li>De Telvora vraagt nu zelf om de software. Wacht tot het downloaden klaar is "
     "(meestal 15 minuten). De drie balken tonen de voortgang.</li>"
     "<li>Bij <i>Downloaden geslaagd!</i> is de Telvora klaar voor gebruik. Met <b>Ok</b> begint "
     "u opnieuw.</li>"
     "</ol>"
     "<p>Met <b>Afbreken</b> stopt u een download; de Telvora moet daarna opnieuw beginnen.</p>"},
    {"poort", "De COM-poort kiezen", "com poort apparaat device tty usb serieel adapter",
     "<h2>De COM-poort kiezen</h2>"
     "<p>De namen <b>Com 1:</b> tot <b>Com 4:</b> staan elk voor een serieel apparaat van deze "
     "PC. Naast elke naam staat het apparaat; kies een ander uit de lijst of typ een pad. Het "
     "rondje van de rij waarin u een apparaat kiest of typt, wordt vanzelf aangezet: de "
     "download gaat over dat apparaat. De keuze wordt onthouden.</p>"
     "<p>De lijst wordt elke seconde bijgewerkt zolang de poortpagina open staat: een "
     "USB-adapter die u nu insteekt, verschijnt vanzelf. Achter elk apparaat staat wat het "
     "is:</p>"
     "<ul>"
     "<li><i>USB-adapter</i>: <tt>/dev/ttyUSB0</tt>, <tt>/dev/ttyACM0</tt> of een naam onder "
     "<tt>/dev/serial/by-id</tt>, met de naam van de adapter. Een by-id-naam blijft dezelfde, "
     "ook als de adapter in een andere USB-poort gaat; beweeg de muis over het vak om de hele "
     "naam te lezen.</li>"
     "<li><i>ingebouwde poort</i>: <tt>/dev/ttyS0</tt> en verder, de poorten van de PC "
     "zelf.</li>"
     "<li><i>niet te openen</i>, grijs, met de reden: <i>Permission denied</i> (zie "
     "<a href=\"#problemen\">Problemen oplossen</a>), <i>No such file or directory</i> (de "
     "adapter is weg) of <i>no serial port behind it</i> (de PC heeft op die plaats geen "
     "poort).</li>"
     "</ul>"
     "<p>Tijdens het wachten en downloaden staat onderaan de pagina welk apparaat gebruikt "
     "wordt, bijvoorbeeld <tt>Poort: COM2: = /dev/ttyUSB0</tt>.</p>"},
    {"problemen", "Problemen oplossen", "fout poort permission denied dialout wachten kabel",
     "<h2>Problemen oplossen</h2>"
     "<h3>De poort kan niet geopend worden</h3>"
     "<p>De foutpagina toont dan <i>Open COM1: failed!</i> (<tt>.dl</tt>), <i>Can't open "
     "selected device.</i> of <i>Can't open COM1: device.</i> (<tt>.bin</tt>), met daaronder "
     "de reden en wat u kunt doen:</p>"
     "<ul>"
     "<li><i>Permission denied</i>: uw gebruiker mag het apparaat niet openen. Mag de groep van "
     "het apparaat het wel (<tt>crw-rw----</tt>, meestal groep <tt>dialout</tt>), word dan lid "
     "van die groep (<tt>sudo adduser $USER dialout</tt>) en log opnieuw in. Mag alleen de "
     "eigenaar het (<tt>crw-------</tt>), dan helpt lid worden niet: laat de beheerder het "
     "apparaat voor een groep openzetten (een udev-regel met <tt>MODE=\"0660\"</tt>).</li>"
     "<li><i>No such file or directory</i> of <i>no serial device stands for this port "
     "name</i>: het apparaat bestaat niet. Steek de USB-adapter in en kies op de poortpagina "
     "het juiste apparaat.</li>"
     "<li><i>in use by another program</i>: een ander programma gebruikt de poort. Sluit het "
     "en klik <b>Herstarten</b>.</li>"
     "<li><i>Input/output error</i>: achter dit apparaat zit geen seriele poort. Kies een "
     "ander apparaat.</li>"
     "<li><i>not a serial device</i>: het gekozen pad is geen seriele poort.</li>"
     "<li><i>line settings refused</i>: het apparaat kan niet op {baud} baud, 8 bits, geen "
     "pariteit, 1 stopbit. Kies een ander apparaat.</li>"
     "</ul>"
     "<h3>Er gebeurt niets tijdens het wachten</h3>"
     "<p>Zolang <i>Steek de stekker in het stopcontact!</i> blijft staan, heeft de Telvora nog "
     "niets gevraagd. Komt er 30 seconden lang geen enkel teken binnen, dan verschijnt "
     "<i>Nog geen antwoord op deze poort</i> onder het apparaat dat gebruikt wordt; er wordt "
     "gewoon verder gewacht. Controleer:</p>"
     "<ul>"
     "<li>of de seriele kabel aan beide kanten vast zit;</li>"
     "<li>of de gekozen COM-poort het apparaat is waar de kabel op zit (het staat onderaan de "
     "pagina);</li>"
     "<li>of de stekker van de Telvora pas na <b>Volgende</b> in het stopcontact ging: de "
     "Telvora vraagt alleen direct na het aanzetten om software.</li>"
     "</ul>"
     "<p>Breek af met <b>Downloaden afbreken!</b> en begin opnieuw als het niet lukt.</p>"
     "<h3>De download stopt met een fout</h3>"
     "<p>Onder de fout staat de reden: <i>No answer from the box on</i> het apparaat (de "
     "Telvora antwoordt niet meer: controleer de kabel, klik <b>Herstarten</b> en steek de "
     "stekker opnieuw in als dat gevraagd wordt) of <i>the device has gone</i> (de USB-adapter "
     "is losgeraakt: steek hem weer in en kies hem opnieuw). Zie verder "
     "<a href=\"#fouten\">Foutmeldingen en hun codes</a>; de knop <b>Logboek</b> toont wat de "
     "download deed.</p>"},
    {"fouten", "Foutmeldingen en hun codes", "dsmcc z-modem code time out fout",
     "<h2>Foutmeldingen en hun codes</h2>"
     "<p>De foutpagina toont de tekst die de download achterliet, daaronder wat er gebeurde "
     "en wat u kunt doen.</p>"
     "<h3>.dl-bestanden (DSM-CC)</h3>"
     "<table border=\"1\" cellpadding=\"3\">"
     "<tr><td><tt>Open COM1: failed!</tt></td><td>de poort kan niet geopend worden: zie "
     "<a href=\"#problemen\">Problemen oplossen</a></td></tr>"
     "<tr><td><tt>Unable to open</tt> en de naam</td><td>het bestand is geen geldig "
     ".dl-image of kan niet gelezen worden: kies het juiste bestand</td></tr>"
     "<tr><td><tt>dsmcc 0050:</tt>, <tt>dsmcc 0051:</tt>, <tt>dsmcc 0052:</tt></td>"
     "<td>de Telvora stuurde een bericht dat niet klopt: controleer de kabel, klik "
     "<b>Herstarten</b></td></tr>"
     "<tr><td><tt>dsmcc 0053: Invalid software id</tt></td>"
     "<td>de Telvora vraagt om andere software dan dit image: kies het image voor dit "
     "toestel</td></tr>"
     "<tr><td><tt>dsmcc 0058:</tt></td><td>de controlesom van de vraag klopt niet: controleer "
     "de kabel, klik <b>Herstarten</b></td></tr>"
     "<tr><td><tt>dsmcc 0059: Block size too small</tt></td><td>de Telvora vraagt blokken "
     "die te klein zijn voor data: controleer of het image voor dit toestel is</td></tr>"
     "<tr><td><tt>dsmcc 0110: Download interrupted, timed out</tt></td>"
     "<td>de Telvora antwoordt niet meer: controleer kabel en stroom, klik <b>Herstarten</b> "
     "en steek de stekker opnieuw in als dat gevraagd wordt</td></tr>"
     "<tr><td><tt>dsmcc 0111: Download interrupted, corrupted</tt></td>"
     "<td>te veel storing op de kabel: controleer kabel en stekkers, houd de kabel weg van "
     "netsnoeren, klik <b>Herstarten</b></td></tr>"
     "<tr><td><tt>dsmcc 0112:</tt></td><td>de Telvora kondigde een te groot bericht aan: klik "
     "<b>Herstarten</b>; gebeurt het opnieuw, sla dan het logboek op en stuur het "
     "mee</td></tr>"
     "<tr><td><tt>dsmcc 0113:</tt></td><td>de Telvora heeft de overdracht beeindigd: klik "
     "<b>Herstarten</b> en steek de stekker opnieuw in als dat gevraagd wordt</td></tr>"
     "</table>"
     "<h3>.bin-bestanden (z-modem)</h3>"
     "<table border=\"1\" cellpadding=\"3\">"
     "<tr><td><tt>Can't open selected device.</tt>, <tt>Can't open COM1: device.</tt></td>"
     "<td>de poort kan niet geopend worden: zie <a href=\"#problemen\">Problemen "
     "oplossen</a></td></tr>"
     "<tr><td><tt>Could not open the input file</tt> en de naam</td>"
     "<td>het image kan niet gelezen worden: kies het juiste bestand</td></tr>"
     "<tr><td><tt>Image too large: 16,646,143 bytes at most</tt></td>"
     "<td>het image is groter dan de Telvora aanneemt: kies het image voor dit "
     "toestel</td></tr>"
     "<tr><td><tt>Could not create image header file.</tt>, <tt>Could not create partition "
     "header file.</tt>, <tt>Could not create partition data file.</tt></td>"
     "<td>een werkbestand kan niet geschreven worden: maak ruimte vrij in de tijdelijke map "
     "(<tt>TMPDIR</tt>) en klik <b>Herstarten</b></td></tr>"
     "<tr><td><tt>z0 :Unspecified error</tt></td>"
     "<td>de Telvora stuurde een onverwachte vraag: controleer of het image voor dit toestel "
     "is, klik <b>Herstarten</b></td></tr>"
     "<tr><td><tt>z2 :Time out</tt></td><td>de Telvora antwoordt niet meer: controleer de "
     "kabel, klik <b>Herstarten</b> en steek de stekker opnieuw in als dat gevraagd "
     "wordt</td></tr>"
     "<tr><td><tt>z5 :Server error</tt></td>"
     "<td>een werkbestand op de PC kon niet gelezen worden: maak ruimte vrij in de tijdelijke "
     "map en klik <b>Herstarten</b></td></tr>"
     "<tr><td><tt>z3 :Out of memory</tt>, <tt>z4 :Connection lost</tt>, <tt>z6 :Partition "
     "error</tt></td><td>komen in deze versie niet voor; klik <b>Herstarten</b> en stuur het "
     "logboek mee als u ze toch ziet</td></tr>"
     "</table>"
     "<h3>Overige</h3>"
     "<ul>"
     "<li><i>You have to choose a file to download first!</i>: typ de naam van het image of "
     "klik <b>Bladeren</b>.</li>"
     "<li><i>Error on open file</i> met een reden: het bestand bestaat niet "
     "(<i>No such file or directory</i>), is een map (<i>Is a directory</i>) of mag niet "
     "gelezen worden (<i>Permission denied</i>).</li>"
     "<li><i>Unsupported file type</i> en <i>Unsupported file suffix.</i>: alleen "
     "<tt>.dl</tt>- en <tt>.bin</tt>-bestanden kunnen gedownload worden.</li>"
     "<li><i>Download aborted by user!</i>: u heeft afgebroken. Klik <b>Herstarten</b>; de "
     "Telvora moet opnieuw beginnen.</li>"
     "<li><i>Time out...</i>: de gesimuleerde download is geannuleerd.</li>"
     "<li><i>Internal error</i>: een fout in het programma zelf. Sla het logboek op en stuur "
     "het mee.</li>"
     "<li><i>Cannot create file</i> en <i>Error writing file</i> bij het opslaan van het "
     "logboek: kies een andere map.</li>"
     "</ul>"},
    {"logboek", "Het logboek", "log logboek brevant.log opslaan",
     "<h2>Het logboek</h2>"
     "<p>Kies <b>Bestand &gt; Logboek</b>. Het venster toont wat de download deed, ook de "
     "redenen van fouten. De knop linksboven slaat alles op, standaard als "
     "<tt>brevant.log</tt>; stuur dat bestand mee bij een probleem.</p>"},
    {"help", "Help gebruiken", "help zoeken onderwerp",
     "<h2>Help gebruiken</h2>"
     "<p>Links staan de onderwerpen; klik er een aan om het te lezen. Typ in het zoekveld een "
     "deel van een woord om alleen de onderwerpen te zien waarin het voorkomt. Onderstreepte "
     "woorden brengen u naar een ander onderwerp.</p>"},
};

QString TopicHtml(const THelpTopic& topic) {
  return QString::fromUtf8(topic.html).replace(QStringLiteral("{baud}"),
                                               QString::number(kLineBaud));
}

// Error texts name the port the user chose ("Open COM3: failed!"); the topics name COM1.
// Any COM number finds the same text.
QString WithoutComNumbers(QString text) {
  static const QRegularExpression com(QStringLiteral("COM\\d+"),
                                      QRegularExpression::CaseInsensitiveOption);
  return text.replace(com, QStringLiteral("COM#"));
}

}  // namespace

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Brevant Server Help"));
  setFont(FormFont());
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(640, 440);

  m_Search = new QLineEdit(this);
  m_Search->setObjectName(QStringLiteral("HelpSearch"));
  m_Search->setPlaceholderText(QStringLiteral("Zoeken"));
  m_Topics = new QListWidget(this);
  m_Topics->setObjectName(QStringLiteral("HelpTopics"));
  for (const THelpTopic& topic : kTopics) {
    auto* item = new QListWidgetItem(QString::fromUtf8(topic.title), m_Topics);
    item->setData(Qt::UserRole, QString::fromUtf8(topic.anchor));
  }
  m_Text = new QTextBrowser(this);
  m_Text->setObjectName(QStringLiteral("HelpText"));
  m_Text->setOpenLinks(false);

  auto* left = new QVBoxLayout;
  left->addWidget(m_Search);
  left->addWidget(m_Topics);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 2);
  layout->addWidget(m_Text, 5);

  connect(m_Search, &QLineEdit::textChanged, this, &THelpWindow::FilterTopics);
  connect(m_Topics, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { ShowTopic(item->data(Qt::UserRole).toString()); });
  connect(m_Topics, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { ShowTopic(item->data(Qt::UserRole).toString()); });
  connect(m_Text, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { ShowTopic(url.fragment()); });
}

bool THelpWindow::ShowTopic(const QString& anchor) {
  for (const THelpTopic& topic : kTopics) {
    if (anchor == QLatin1String(topic.anchor)) {
      m_Text->setHtml(TopicHtml(topic));
      return true;
    }
  }
  return false;
}

void THelpWindow::FilterTopics(const QString& key) {
  const QString k = WithoutComNumbers(key.trimmed());
  int shown = 0;
  QListWidgetItem* last = nullptr;
  for (int i = 0; i < m_Topics->count(); ++i) {
    const THelpTopic& topic = kTopics[i];
    // An error text copied from the error page is found in the topic that explains it.
    const QString words = WithoutComNumbers(
        QString::fromUtf8(topic.title) + QLatin1Char(' ') + QString::fromUtf8(topic.keywords) +
        QLatin1Char(' ') + QTextDocumentFragment::fromHtml(TopicHtml(topic)).toPlainText().simplified());
    const bool hidden = !k.isEmpty() && !words.contains(k, Qt::CaseInsensitive);
    m_Topics->item(i)->setHidden(hidden);
    if (!hidden) {
      ++shown;
      last = m_Topics->item(i);
    }
  }
  // One topic left: it is the one sought.
  if (!k.isEmpty() && shown == 1) {
    m_Topics->setCurrentItem(last);
    ShowTopic(last->data(Qt::UserRole).toString());
  }
}

void THelpWindow::Present() {
  show();
  raise();
  activateWindow();
}

void THelpWindow::ShowContents() {
  m_Search->clear();
  ShowTopic(QStringLiteral("inhoud"));
  Present();
}

void THelpWindow::ShowSearch() {
  m_Search->clear();
  ShowTopic(QStringLiteral("inhoud"));
  Present();
  m_Search->setFocus();
}

void THelpWindow::ShowHowToUse() {
  m_Search->clear();
  ShowTopic(QStringLiteral("help"));
  Present();
}
