/*
 * Builds the help topics as small HTML pages, part of them supplied by the platform, once per
 * program, and puts the line rate in place of each "{baud}". THelpParser turns a page's HTML into
 * blocks of styled runs for the help window. HelpPlainText flattens those blocks into one line of
 * text for searching. HelpTopicMatches searches a topic's title, keywords and plain text, all
 * lower-cased, with COM port numbers made alike. HelpTopicsFound and FindHelpTopic both read from
 * the single list that HelpTopics keeps.
 */
#include "wizard/help.h"

#include <algorithm>
#include <cctype>

#include "platform/line_rate.h"
#include "wizard/help_platform.h"

namespace {

// The topics; what is said of the ports and of a port that will not open is each platform's
// own (wizard/help_posix.cpp, wizard/help_win32.cpp).
std::vector<THelpTopic> BuildTopics() {
  // The platform's strings are copied into the topics, so this value need not outlive the build.
  const THelpPlatformText platform = PlatformHelpText();
  // Each topic is anchor, title, search keywords and HTML; the anchors are the targets of the
  // href="#..." links and of FindHelpTopic. Any "{baud}" in this HTML is replaced later, in
  // HelpTopics, not here.
  return {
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
      {"poort", "De COM-poort kiezen", platform.portKeywords, platform.portHtml},
      {"problemen", "Problemen oplossen", platform.problemsKeywords,
       "<h2>Problemen oplossen</h2>" + platform.openProblemsHtml +
           "<h3>Er gebeurt niets tijdens het wachten</h3>"
           "<p>Zolang <i>Steek de stekker in het stopcontact!</i> blijft staan, heeft de Telvora "
           "nog "
           "niets gevraagd. Komt er 30 seconden lang geen enkel teken binnen, dan verschijnt "
           "<i>Nog geen antwoord op deze poort</i> onder het apparaat dat gebruikt wordt; er wordt "
           "gewoon verder gewacht. Controleer:</p>"
           "<ul>"
           "<li>of de seriele kabel aan beide kanten vast zit;</li>"
           "<li>of de gekozen COM-poort het apparaat is waar de kabel op zit (het staat onderaan "
           "de "
           "pagina);</li>"
           "<li>of de stekker van de Telvora pas na <b>Volgende</b> in het stopcontact ging: de "
           "Telvora vraagt alleen direct na het aanzetten om software.</li>"
           "</ul>"
           "<p>Breek af met <b>Downloaden afbreken!</b> en begin opnieuw als het niet lukt.</p>"
           "<h3>De download stopt met een fout</h3>"
           "<p>Onder de fout staat de reden: <i>No answer from the box on</i> het apparaat (de "
           "Telvora antwoordt niet meer: controleer de kabel, klik <b>Herstarten</b> en steek de "
           "stekker opnieuw in als dat gevraagd wordt) of <i>the device has gone</i> (de "
           "USB-adapter "
           "is losgeraakt: steek hem weer in en kies hem opnieuw). Zie verder "
           "<a href=\"#fouten\">Foutmeldingen en hun codes</a>; de knop <b>Logboek</b> toont wat "
           "de "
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
}

// searchCue is the cue text of the help window's search field.
const THelpWindowDesc kHelpWindow{
    .name = "HelpWindow",
    .caption = "Brevant Server Help",
    .clientWidth = 640,
    .clientHeight = 440,
    .searchCue = "Zoeken",
};

// A fixed set of six characters, so the result doesn't depend on the locale as std::isspace can.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is needed because std::tolower on a negative char, such as a byte of
  // a UTF-8 character, is undefined.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// "com12" as "com#": any port's number stands for any other (lower-case text).
std::string WithoutComNumbers(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // The check i + 3 < size keeps text[i + 3] in range. No word boundary is required, so "open
    // com12: failed" becomes "open com#: failed" and "telcom3" becomes "telcom#"; a "com" with no
    // digit after it is copied as it is.
    if (text.compare(i, 3, "com") == 0 && i + 3 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += "com#";
      i += 3;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// The entities the topics use, and the few a writer reaches for.
std::string Decode(std::string_view text) {
  // Each '&' is decoded once, from left to right, so "&amp;gt;" gives "&gt;". An '&' that matches
  // no entry is copied unchanged.
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&gt;", ">"}, {"&lt;", "<"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&nbsp;", " "},
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, character] : kEntities) {
        // substr is cut short at the end of the text, so a truncated entity never matches.
        if (text.substr(i, entity.size()) == entity) {
          out += character;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Takes the topics apart tag by tag: block tags open and close blocks, style tags change the
// style of the runs between them, blanks fold into one as in a browser.
class THelpParser {
 public:
  // Text between tags is decoded and passed to Text; tags go to Tag. The blocks are moved out at
  // the end, so one parser serves one Parse call, and HelpBlocks makes a new one each time.
  std::vector<THelpBlock> Parse(std::string_view html) {
    for (std::size_t i = 0; i < html.size();) {
      if (html[i] == '<') {
        const std::size_t end = html.find('>', i);
        // A '<' with no '>' after it ends the parse; what follows it is dropped.
        if (end == std::string_view::npos) break;
        Tag(html.substr(i + 1, end - i - 1));
        i = end + 1;
        continue;
      }
      // find gives npos when no '<' is left, and min clamps that to the end of the text.
      const std::size_t next = std::min(html.find('<', i), html.size());
      Text(Decode(html.substr(i, next - i)));
      i = next;
    }
    // A blank still pending at the end is dropped here, so the last block never ends with a space.
    CloseBlock();
    return std::move(m_Blocks);
  }

 private:
  // The name runs up to a blank or '/', lower-cased, so "br/" gives "br" and "a href=..." gives
  // "a". A block tag, opening or closing, first closes the open block. A closing one opens no new
  // block; text after it starts a Paragraph in Text.
  void Tag(std::string_view tag) {
    const bool closing = !tag.empty() && tag[0] == '/';
    if (closing) tag.remove_prefix(1);
    std::size_t nameEnd = 0;
    while (nameEnd < tag.size() && !IsBlank(tag[nameEnd]) && tag[nameEnd] != '/') ++nameEnd;
    const std::string name = Lower(tag.substr(0, nameEnd));
    if (name == "h2" || name == "h3" || name == "p" || name == "li" || name == "tr") {
      CloseBlock();
      if (closing) return;
      THelpBlock block;
      if (name == "h2") block.kind = THelpBlockKind::Heading;
      if (name == "h3") block.kind = THelpBlockKind::Subheading;
      if (name == "tr") block.kind = THelpBlockKind::TableRow;
      if (name == "li") {
        // The top of the list stack is above 0 for an ol. The number is taken and then raised, so
        // the first li is 1 and the next 2. An li outside any list is a bullet.
        const bool numbered = !m_Lists.empty() && m_Lists.back() > 0;
        block.kind = numbered ? THelpBlockKind::Numbered : THelpBlockKind::Bullet;
        if (numbered) block.number = m_Lists.back()++;
      }
      // Other blocks get their single cell now; a table row gets its cells from td and th.
      if (name != "tr") block.cells.emplace_back();
      m_Open = true;
      m_Blocks.push_back(std::move(block));
    } else if (name == "td" || name == "th") {
      // Closing td tags are ignored. Clearing m_Space drops the blank between the cells, so a cell
      // doesn't start with one.
      if (!closing && m_Open && m_Blocks.back().kind == THelpBlockKind::TableRow) {
        m_Blocks.back().cells.emplace_back();
        m_Space = false;
      }
    } else if (name == "ul" || name == "ol") {
      // Opening or closing a list also ends the current block, so text after a list never joins
      // the last item.
      CloseBlock();
      if (closing) {
        if (!m_Lists.empty()) m_Lists.pop_back();
      } else {
        m_Lists.push_back(name == "ol" ? 1 : 0);
      }
    } else if (name == "b" || name == "strong") {
      // Styles are flags, not counts: with nested tags of the same kind, the first closing tag
      // ends the style.
      m_Style.bold = !closing;
    } else if (name == "i" || name == "em") {
      m_Style.italic = !closing;
    } else if (name == "tt" || name == "code") {
      m_Style.code = !closing;
    } else if (name == "a") {
      // The link is part of the style, so Same puts link text into runs of its own.
      m_Style.link = closing ? std::string() : Anchor(tag);
    } else if (name == "br") {
      // '\n' counts as blank in Text, so a break folds into the blanks around it like a space.
      Text("\n");
    }
  }

  // The anchor of href="#name".
  static std::string Anchor(std::string_view tag) {
    // The 7 is the length of href="#, so "a href=\"#poort\"" gives "poort". An href without '#'
    // gives an empty anchor, which is no link. With no closing quote, find gives npos and substr
    // takes the rest of the tag.
    const std::size_t at = tag.find("href=\"#");
    if (at == std::string_view::npos) return {};
    const std::size_t start = at + 7;
    return std::string(tag.substr(start, tag.find('"', start) - start));
  }

  // Blanks are not written at once but kept as one pending blank, with the style of the first of
  // them. The blank is written only when a non-blank character follows in the same block.
  void Text(const std::string& text) {
    for (char c : text) {
      if (IsBlank(c)) {
        if (!m_Space) m_SpaceStyle = m_Style;
        m_Space = true;
        continue;
      }
      if (!m_Open) {
        // Text with no open block, such as after </p> or at the start, opens a Paragraph with one
        // empty cell.
        m_Blocks.push_back({THelpBlockKind::Paragraph, 0, {{}}});
        m_Open = true;
      }
      THelpBlock& block = m_Blocks.back();
      if (block.cells.empty()) block.cells.emplace_back();
      std::vector<THelpRun>& cell = block.cells.back();
      // A blank takes the style it stood in, so a link neither begins nor ends with one; a
      // cell's first blanks go.
      if (m_Space && !cell.empty()) {
        // For "klik <b>Volgende</b>.", the blank after "klik" is plain like "klik", so it joins
        // that run. "Volgende" then starts a bold run and "." a plain one.
        if (!Same(cell.back(), m_SpaceStyle)) {
          cell.push_back(m_SpaceStyle);
          cell.back().text.clear();
        }
        cell.back().text += ' ';
      }
      m_Space = false;
      // A new run starts whenever the style changes; otherwise the character joins the last run.
      if (cell.empty() || !Same(cell.back(), m_Style)) {
        THelpRun run = m_Style;
        run.text.clear();
        cell.push_back(std::move(run));
      }
      cell.back().text += c;
    }
  }

  // Compares style only, never text.
  static bool Same(const THelpRun& a, const THelpRun& b) {
    return a.bold == b.bold && a.italic == b.italic && a.code == b.code && a.link == b.link;
  }

  // Dropping the pending blank keeps a block from starting or ending with a space.
  void CloseBlock() {
    m_Open = false;
    m_Space = false;
  }

  std::vector<THelpBlock> m_Blocks;
  std::vector<int> m_Lists;  // 0 for a bulleted list, else the next number
  // The current style; the runs copy it and clear the text.
  THelpRun m_Style;
  // The style of the first blank of the pending blanks.
  THelpRun m_SpaceStyle;
  // Whether text goes into the last block or opens a new Paragraph.
  bool m_Open = false;
  // A blank is pending for the next non-blank character.
  bool m_Space = false;
};

}  // namespace

std::span<const THelpTopic> HelpTopics() {
  // Built on the first call only; a function-local static is initialised once, even with threads.
  // The span returned stays valid for the whole run.
  static const std::vector<THelpTopic> topics = [] {
    std::vector<THelpTopic> built = BuildTopics();
    // The line's rate is the line's, said in one place.
    for (THelpTopic& topic : built) {
      // The search goes on from the inserted number, which holds no "{baud}", so each placeholder
      // is replaced once. The 6 is the length of "{baud}".
      for (auto at = topic.html.find("{baud}"); at != std::string::npos;
           at = topic.html.find("{baud}", at)) {
        topic.html.replace(at, 6, std::to_string(kLineBaud));
      }
    }
    return built;
  }();
  return topics;
}

// A linear search; nullptr when no topic has the anchor, such as a link to an anchor that no topic
// uses.
const THelpTopic* FindHelpTopic(std::string_view anchor) {
  for (const THelpTopic& topic : HelpTopics()) {
    if (topic.anchor == anchor) return &topic;
  }
  return nullptr;
}

const THelpWindowDesc& HelpWindowDesc() {
  return kHelpWindow;
}

std::vector<THelpBlock> HelpBlocks(std::string_view html) {
  return THelpParser().Parse(html);
}

// Each cell's first run gets a space before it, unless the text is still empty, so cells and
// blocks don't run together. Runs within a cell already hold their blanks and are joined directly.
std::string HelpPlainText(std::string_view html) {
  std::string text;
  for (const THelpBlock& block : HelpBlocks(html)) {
    for (const auto& cell : block.cells) {
      for (const THelpRun& run : cell) {
        if (!text.empty() && &run == &cell.front()) text += ' ';
        text += run.text;
      }
    }
  }
  // A line break inside a block reads as a blank.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The key is trimmed of blanks on both sides. Search is a substring match on title, keywords and
// plain text, all lower-cased and with COM numbers made alike. So "Open COM3: failed!" becomes
// "open com#: failed!" and finds the topic that lists "Open COM1: failed!".
bool HelpTopicMatches(const THelpTopic& topic, std::string_view key) {
  std::size_t first = 0;
  std::size_t last = key.size();
  while (first < last && IsBlank(key[first])) ++first;
  while (last > first && IsBlank(key[last - 1])) --last;
  // A key that is empty or all blanks matches every topic.
  if (first == last) return true;
  // An error text copied from the error page is found in the topic that explains it.
  const std::string words = WithoutComNumbers(
      Lower(topic.title + ' ' + topic.keywords + ' ' + HelpPlainText(topic.html)));
  return words.find(WithoutComNumbers(Lower(key.substr(first, last - first)))) != std::string::npos;
}

// Indices into HelpTopics(), in the order of the topics.
std::vector<std::size_t> HelpTopicsFound(std::string_view key) {
  std::vector<std::size_t> found;
  const auto topics = HelpTopics();
  for (std::size_t i = 0; i < topics.size(); ++i) {
    if (HelpTopicMatches(topics[i], key)) found.push_back(i);
  }
  return found;
}
