#include "app/helpwindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/appearance.h"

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
    {"poort", "De COM-poort kiezen", "com poort apparaat device tty usb serieel",
     "<h2>De COM-poort kiezen</h2>"
     "<p>De namen <b>Com 1:</b> tot <b>Com 4:</b> staan elk voor een serieel apparaat van deze "
     "PC, bijvoorbeeld <tt>/dev/ttyS0</tt> of <tt>/dev/ttyUSB0</tt> voor een USB-kabel. Naast "
     "elke naam staat het apparaat; kies een ander uit de lijst van aanwezige apparaten of "
     "typ een pad. De keuze wordt onthouden.</p>"},
    {"problemen", "Problemen oplossen", "fout poort permission denied dialout wachten kabel",
     "<h2>Problemen oplossen</h2>"
     "<h3>De poort kan niet geopend worden</h3>"
     "<p>De foutpagina toont dan bijvoorbeeld <i>Open COM1: failed!</i>; het "
     "<a href=\"#logboek\">logboek</a> noemt de reden.</p>"
     "<ul>"
     "<li><i>Permission denied</i>: uw gebruiker mag het apparaat niet openen. Voeg hem toe aan "
     "de groep <tt>dialout</tt> (<tt>sudo adduser $USER dialout</tt>) en log opnieuw in.</li>"
     "<li><i>No such file or directory</i>: het apparaat bestaat niet. Kies op de poortpagina "
     "het juiste apparaat (zit de USB-kabel erin?).</li>"
     "<li><i>Device or resource busy</i>: een ander programma gebruikt de poort. Sluit het.</li>"
     "</ul>"
     "<h3>Er gebeurt niets tijdens het wachten</h3>"
     "<p>Zolang <i>Steek de stekker in het stopcontact!</i> blijft staan, heeft de Telvora nog "
     "niets gevraagd. Controleer:</p>"
     "<ul>"
     "<li>of de seriele kabel aan beide kanten vast zit;</li>"
     "<li>of de gekozen COM-poort het apparaat is waar de kabel op zit;</li>"
     "<li>of de Telvora stroom heeft: steek de stekker opnieuw in het stopcontact.</li>"
     "</ul>"
     "<p>Breek af met <b>Downloaden afbreken!</b> en begin opnieuw als het niet lukt.</p>"
     "<h3>De download stopt met een fout</h3>"
     "<p>Zie <a href=\"#fouten\">Foutmeldingen en hun codes</a>.</p>"},
    {"fouten", "Foutmeldingen en hun codes", "dsmcc z-modem code time out fout",
     "<h2>Foutmeldingen en hun codes</h2>"
     "<p>De foutpagina toont de tekst die de download achterliet.</p>"
     "<h3>.dl-bestanden (DSM-CC)</h3>"
     "<table border=\"1\" cellpadding=\"3\">"
     "<tr><td><tt>dsmcc 0050:</tt> tot <tt>dsmcc 0052:</tt></td>"
     "<td>de Telvora stuurde een bericht dat niet klopt</td></tr>"
     "<tr><td><tt>dsmcc 0053: Invalid software id</tt></td>"
     "<td>de Telvora vraagt om andere software dan dit image</td></tr>"
     "<tr><td><tt>dsmcc 0058:</tt></td><td>de controlesom van de vraag klopt niet</td></tr>"
     "<tr><td><tt>dsmcc 0110: Download interrupted, timed out</tt></td>"
     "<td>de Telvora antwoordt niet meer: kabel of stroom</td></tr>"
     "<tr><td><tt>dsmcc 0111: Download interrupted, corrupted</tt></td>"
     "<td>te veel storing op de kabel</td></tr>"
     "<tr><td><tt>dsmcc 0112:</tt></td><td>een bericht was te groot</td></tr>"
     "<tr><td><tt>dsmcc 0113:</tt></td><td>de Telvora heeft de overdracht beeindigd</td></tr>"
     "</table>"
     "<h3>.bin-bestanden (z-modem)</h3>"
     "<table border=\"1\" cellpadding=\"3\">"
     "<tr><td><tt>z0 :Unspecified error</tt></td>"
     "<td>de Telvora stuurde een onverwachte vraag</td></tr>"
     "<tr><td><tt>z2 :Time out</tt></td><td>de Telvora antwoordt niet meer</td></tr>"
     "<tr><td><tt>z5 :Server error</tt></td>"
     "<td>een werkbestand op de PC kon niet geopend worden</td></tr>"
     "</table>"
     "<h3>Overige</h3>"
     "<ul>"
     "<li><i>Unable to open</i> gevolgd door de naam: het image kan niet gelezen worden.</li>"
     "<li><i>Download aborted by user!</i>: u heeft afgebroken.</li>"
     "<li><i>Time out...</i>: de gesimuleerde download is geannuleerd.</li>"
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
      m_Text->setHtml(QString::fromUtf8(topic.html));
      return true;
    }
  }
  return false;
}

void THelpWindow::FilterTopics(const QString& key) {
  const QString k = key.trimmed();
  for (int i = 0; i < m_Topics->count(); ++i) {
    const THelpTopic& topic = kTopics[i];
    const QString words =
        QString::fromUtf8(topic.title) + QLatin1Char(' ') + QString::fromUtf8(topic.keywords);
    m_Topics->item(i)->setHidden(!k.isEmpty() && !words.contains(k, Qt::CaseInsensitive));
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
