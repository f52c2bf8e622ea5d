/*
 * Checks how nicknames are compared, searched for invisible characters and shown. Each test
 * function takes its rows from the function of the same name ending in _data. The first pair asks
 * whether two spellings count as one name, the second whether a text holds a character that cannot
 * be seen, and the third what PeerText::oneLine() puts in such a character's place. Joined emoji
 * run through all three, because their joiners and selectors are part of one visible picture and
 * must not be reported or marked.
 */
#include "core/wire/NameKey.h"
#include "core/wire/PeerText.h"

#include <QTest>

// One comparison of nicknames: names that look alike are one name.
class TestNameKey : public QObject {
    Q_OBJECT
private slots:
    void lookAlikes_data();
    void lookAlikes();
    void hiddenCharacters_data();
    void hiddenCharacters();
    void hiddenShownAsAMark_data();
    void hiddenShownAsAMark();
};

void TestNameKey::lookAlikes_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    const QString bob = QStringLiteral("bob");
    QTest::newRow("equal") << bob << bob << true;
    QTest::newRow("another name") << bob << QStringLiteral("rob") << false;
    QTest::newRow("zero-width space") << QStringLiteral("bob\u200B") << bob << true;
    // U+200D and U+200C leave no trace between Latin letters, so they must not make a second
    // "bob".
    QTest::newRow("joiner and non-joiner inside")
        << QStringLiteral("b\u200Do\u200Cb") << bob << true;
    QTest::newRow("soft hyphen") << QStringLiteral("bo\u00ADb") << bob << true;
    QTest::newRow("byte order mark and word joiner")
        << QStringLiteral("\uFEFFbo\u2060b") << bob << true;
    // Unicode classes this filler as a letter although it is drawn blank, so dropping format
    // characters alone would miss it.
    QTest::newRow("Hangul filler") << QStringLiteral("bob\u3164") << bob << true;
    QTest::newRow("right-to-left override") << QStringLiteral("bob\u202E") << bob << true;
    QTest::newRow("bidirectional isolates") << QStringLiteral("\u2066bob\u2069") << bob << true;
    QTest::newRow("Cyrillic o") << QStringLiteral("b\u043Eb") << bob << true;
    QTest::newRow("Cyrillic a, e")
        << QStringLiteral("\u0430lic\u0435a") << QStringLiteral("alicea") << true;
    QTest::newRow("Cyrillic r, a, u")
        << QStringLiteral("\u0440\u0430\u0443pal") << QStringLiteral("paypal") << true;
    QTest::newRow("Greek capital omicron") << QStringLiteral("B\u039FB") << bob << true;
    QTest::newRow("Greek small omicron") << QStringLiteral("b\u03BFb") << bob << true;
    QTest::newRow("full-width") << QStringLiteral("\uFF42\uFF4F\uFF42") << bob << true;
    QTest::newRow("upper case") << QStringLiteral("ALICEA") << QStringLiteral("alicea") << true;
    // This needs full case folding: lower-casing alone keeps the sharp s as one letter, which
    // would not match the two of STRASSE.
    QTest::newRow("sharp s folds to ss")
        << QStringLiteral("Stra\u00DFe") << QStringLiteral("STRASSE") << true;
    // The capital looks like B, but its lower-case form U+0432 does not look like b, so the
    // likeness has to be judged on the capital. Beta in the next row is the same case.
    QTest::newRow("Cyrillic capital Ve")
        << QStringLiteral("\u0412ob") << QStringLiteral("Bob") << true;
    QTest::newRow("Greek capital Beta and small omicron")
        << QStringLiteral("\u0392\u03BFb") << QStringLiteral("Bob") << true;
    QTest::newRow("capital I for small l")
        << QStringLiteral("aIice") << QStringLiteral("alice") << true;
    // Two letters stand for one here, so names of different length can be the same name: five
    // characters against four.
    QTest::newRow("r and n for m") << QStringLiteral("rnary") << QStringLiteral("mary") << true;
    QTest::newRow("digit one for l") << QStringLiteral("pa1") << QStringLiteral("pal") << true;
    QTest::newRow("composed and decomposed accent")
        << QStringLiteral("Zo\u00E9") << QStringLiteral("Zoe\u0301") << true;
    // Together with the row before: U+00E9 equals e plus U+0301, but neither equals a bare e.
    // Accents are brought to one form, not removed.
    QTest::newRow("an accent is seen")
        << QStringLiteral("Zo\u00E9") << QStringLiteral("Zoe") << false;
    // U+0336 draws a stroke through the letter, so it is visible and has to count, unlike the
    // zero-width characters above.
    QTest::newRow("a combining mark is seen") << QStringLiteral("bo\u0336b") << bob << false;
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QTest::newRow("family emoji") << family << family << true;
    // The selector U+FE0F at the end changes nothing that makes this another name.
    QTest::newRow("family emoji with a selector")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\uFE0F") << family << true;
    QTest::newRow("other emoji") << QStringLiteral("\U0001F600") << QStringLiteral("\U0001F603")
                                 << false;
    // A name with nothing to see matches no name, not even an empty one or, in the next row,
    // another invisible one. Otherwise such names would all be taken for one person.
    QTest::newRow("nothing seen is nobody") << QStringLiteral("\u200B") << QString() << false;
    QTest::newRow("two blanks are not one name")
        << QStringLiteral("\u200B") << QStringLiteral("\u00AD") << false;
}

void TestNameKey::lookAlikes() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(NameKey::same(a, b), same);
    // The answer must not depend on the order of the two names.
    QCOMPARE(NameKey::same(b, a), same);
    // Two empty results would compare equal although same() is expected to say false, so the rows
    // with nothing to see are left out of this second check.
    if (!NameKey::of(a).isEmpty())
        QCOMPARE(NameKey::of(a) == NameKey::of(b), same);
}

void TestNameKey::hiddenCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hidden");

    QTest::newRow("letters") << QStringLiteral("alicea") << false;
    // Being outside ASCII is no reason to be reported: these letters can all be seen.
    QTest::newRow("accents, Greek, Arabic")
        << QStringLiteral("Zo\u00E9 \u03B1 \u0627\u0644") << false;
    QTest::newRow("zero-width space") << QStringLiteral("bob\u200B") << true;
    QTest::newRow("soft hyphen") << QStringLiteral("bo\u00ADb") << true;
    QTest::newRow("left-to-right mark") << QStringLiteral("bob\u200E") << true;
    QTest::newRow("right-to-left override") << QStringLiteral("\u202Ebob") << true;
    QTest::newRow("Hangul filler") << QStringLiteral("\u3164") << true;
    QTest::newRow("byte order mark") << QStringLiteral("\uFEFFbob") << true;
    QTest::newRow("joiner between letters") << QStringLiteral("b\u200Dob") << true;
    QTest::newRow("joiner after an emoji, before a letter")
        << QStringLiteral("\U0001F468\u200Db") << true;
    QTest::newRow("joiner at the end") << QStringLiteral("\U0001F468\u200D") << true;
    QTest::newRow("selector after a letter") << QStringLiteral("b\uFE0Fob") << true;
    // A digit takes the selector only as part of a keycap. Here U+20E3 does not follow, so the
    // selector is hidden; in the keycap row below it does, and nothing is.
    QTest::newRow("selector after a digit, no keycap") << QStringLiteral("bob1\uFE0F") << true;
    QTest::newRow("a lone tag character") << QStringLiteral("bob\U000E0062") << true;
    QTest::newRow("family") << QStringLiteral(
                                   "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")
                            << false;
    // The skin tone stands between the emoji and the joiner, so looking just one character back
    // for a plain emoji would wrongly report this joiner.
    QTest::newRow("coder with a skin tone")
        << QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB") << false;
    // Here a selector stands before the joiner, and it too must not break the sequence.
    QTest::newRow("rainbow flag") << QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308") << false;
    QTest::newRow("heart with a selector") << QStringLiteral("\u2764\uFE0F") << false;
    QTest::newRow("keycap") << QStringLiteral("1\uFE0F\u20E3") << false;
    // Tag characters are accepted after the black flag U+1F3F4 when the run is closed by U+E007F.
    QTest::newRow("subdivision flag")
        << QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074"
                          "\U000E007F")
        << false;
    // The closing U+E007F is present, but without the flag in front the tags draw nothing.
    QTest::newRow("tags without their flag")
        << QStringLiteral("\U000E0067\U000E0062\U000E007F") << true;
}

void TestNameKey::hiddenCharacters() {
    QFETCH(QString, text);
    QFETCH(bool, hidden);
    QCOMPARE(NameKey::hasHidden(text), hidden);
}

void TestNameKey::hiddenShownAsAMark_data() {
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("shown");
    const QString mark(QChar(PeerText::HiddenMark));
    QTest::newRow("plain") << QStringLiteral("bob") << QStringLiteral("bob");
    QTest::newRow("zero-width space")
        << QStringLiteral("alicea\u200B") << QStringLiteral("alicea") + mark;
    QTest::newRow("soft hyphen inside")
        << QStringLiteral("bo\u00ADb") << QStringLiteral("bo") + mark + QStringLiteral("b");
    QTest::newRow("right-to-left override")
        << QStringLiteral("\u202Ecba") << mark + QStringLiteral("cba");
    // U+E0062 takes two UTF-16 units. Replacing unit by unit would give two marks, so the text has
    // to be walked by whole characters.
    QTest::newRow("tag character, one mark for its two halves")
        << QStringLiteral("bob\U000E0062") << QStringLiteral("bob") + mark;
    // The pair \r\n is one line break and gives one U+21B5, not two.
    QTest::newRow("line break") << QStringLiteral("a\r\nb") << QStringLiteral("a\u21B5b");
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QTest::newRow("family") << family << family;
}

// On the plain wire a nickname is shown with what cannot be seen marked, so
// that it cannot pass for another.
void TestNameKey::hiddenShownAsAMark() {
    QFETCH(QString, nick);
    QFETCH(QString, shown);
    QCOMPARE(PeerText::oneLine(nick), shown);
}

QTEST_GUILESS_MAIN(TestNameKey)
#include "tst_namekey.moc"
