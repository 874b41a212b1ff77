/*
 * Gives the help's serial-port passages for a platform whose ports are COM names: one call returns
 * the search keywords and HTML of the topic on choosing a port, and the keywords and HTML of the
 * section on a port that will not open. The texts cover the four Com names, the port list
 * refreshed each second while the port page is open, and each open-failure message with its reason
 * and remedy.
 */
#include "wizard/help_platform.h"

// Builds the four strings anew on each call and returns them by value.
THelpPlatformText PlatformHelpText() {
  // The strings fill THelpPlatformText's fields in declaration order (port keywords, port HTML,
  // problems keywords, open-problems HTML); all four are std::string, so a reordering still
  // compiles and silently swaps keywords with text. The HTML keeps to h2, h3, p, ul, li, b, i and
  // tt.
  return {
      "com poort apparaat device usb serieel adapter stuurprogramma",
      "<h2>De COM-poort kiezen</h2>"
      "<p>De namen <b>Com 1:</b> tot <b>Com 4:</b> staan elk voor een COM-poort van deze PC, "
      "eerst <tt>COM1</tt> tot <tt>COM4</tt>. Naast elke naam staat de poort; kies een andere "
      "uit de lijst of typ haar naam, zoals <tt>COM7</tt> of <tt>COM12</tt>. Het rondje van de "
      "rij waarin u een poort kiest of typt, wordt vanzelf aangezet: de download gaat over die "
      "poort. De keuze wordt onthouden.</p>"
      "<p>De lijst wordt elke seconde bijgewerkt zolang de poortpagina open staat: een "
      "USB-adapter die u nu insteekt, verschijnt vanzelf, een adapter die u uittrekt "
      "verdwijnt. Achter elke poort staat wat het is:</p>"
      "<ul>"
      "<li><i>USB-adapter</i>, met de naam die het stuurprogramma hem geeft, zoals "
      "<i>USB Serial Port (COM7)</i>. Windows kan een adapter een ander nummer geven als hij in "
      "een andere USB-poort gaat: kies dan dat nummer.</li>"
      "<li><i>ingebouwde poort</i>: de poorten van de PC zelf.</li>"
      "</ul>"
      "<p>Tijdens het wachten en downloaden staat onderaan de pagina welke poort gebruikt "
      "wordt, bijvoorbeeld <tt>Poort: COM2: = COM7</tt>.</p>",
      "fout poort bezet in gebruik wachten kabel",
      "<h3>De poort kan niet geopend worden</h3>"
      "<p>De foutpagina toont dan <i>Open COM1: failed!</i> (<tt>.dl</tt>), <i>Can't open "
      "selected device.</i> of <i>Can't open COM1: device.</i> (<tt>.bin</tt>), met daaronder "
      "de reden en wat u kunt doen:</p>"
      "<ul>"
      "<li><i>in use by another program</i>: een ander programma gebruikt de poort, zoals een "
      "terminalprogramma of een tweede Brevant Server. Sluit het en klik "
      "<b>Herstarten</b>.</li>"
      "<li><i>not present</i> of <i>no serial device stands for this port name</i>: de poort "
      "bestaat niet (meer). Steek de USB-adapter in en kies op de poortpagina de juiste "
      "poort.</li>"
      "<li><i>not a serial device</i>: de gekozen naam is geen seriele poort.</li>"
      "<li><i>line settings refused</i>: de poort kan niet op {baud} baud, 8 bits, geen "
      "pariteit, 1 stopbit. Kies een andere poort.</li>"
      "</ul>",
  };
}
