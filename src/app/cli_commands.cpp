// The commands of brievon-cli: their arguments, options and help texts. The bodies live in
// cli_<topic>.cpp; this file is part of brievon-cli itself, so it names no document code.
#include "app/cli.h"
#include "app/cli_mails.h"

namespace brv::app {

namespace {

std::vector<CliCommand> makeCommands()
{
    using V = CliValue;
    std::vector<CliCommand> c;

    c.push_back({QStringLiteral("mails"),
                 QStringLiteral("lit une page de mails de la boîte configurée (JSON)"),
                 QStringLiteral("Lit une page des derniers mails reçus dans la boîte configurée dans l'application\n"
                                "et l'écrit en JSON sur la sortie standard. La boîte n'est jamais modifiée.\n"
                                "Les pièces jointes sont listées sans être décodées ; --sha256 les lit pour\n"
                                "donner leur empreinte."),
                 {},
                 {{QStringLiteral("--max"), QStringLiteral("N"), QStringLiteral("nombre de mails de la page (20 par défaut)"), V::Number},
                  {QStringLiteral("--token"), QStringLiteral("JETON"),
                   QStringLiteral("jeton de la page suivante, rendu par l'appel précédent")},
                  {QStringLiteral("--sha256"), {}, QStringLiteral("donne l'empreinte SHA-256 de chaque pièce jointe")}},
                 CliProgram::Light});

    c.push_back({QStringLiteral("compress"),
                 QStringLiteral("compresse un PDF (copie _COMPRESSE.pdf à côté de lui)"),
                 QStringLiteral("Compresse le PDF avec Ghostscript et écrit la copie « nom_COMPRESSE.pdf » à côté\n"
                                "de lui. Le niveau par défaut est ebook ; prepress garde la meilleure qualité,\n"
                                "screen donne le fichier le plus léger."),
                 {{QStringLiteral("PDF"), QStringLiteral("le PDF à compresser (il n'est pas modifié)")}},
                 {{QStringLiteral("--level"), QStringLiteral("NIVEAU"), QStringLiteral("prepress, ebook (par défaut) ou screen"),
                   V::Text, {QStringLiteral("prepress"), QStringLiteral("ebook"), QStringLiteral("screen")}}}});

    c.push_back({QStringLiteral("merge"),
                 QStringLiteral("assemble des PDF en un seul"),
                 QStringLiteral("Assemble les PDF ENTREE.pdf dans l'ordre donné en un seul PDF SORTIE.pdf.\n"
                                "Une SORTIE.pdf existante n'est remplacée qu'avec --replace, et jamais quand\n"
                                "elle est une des entrées."),
                 {{QStringLiteral("SORTIE.pdf"), QStringLiteral("le PDF à écrire")},
                  {QStringLiteral("ENTREE.pdf"), QStringLiteral("les PDF à assembler, dans l'ordre"), V::File, false, true}},
                 {{QStringLiteral("--replace"), {}, QStringLiteral("remplace une SORTIE.pdf existante")}}});

    c.push_back({QStringLiteral("topdf"),
                 QStringLiteral("convertit un document en PDF à côté de lui"),
                 QStringLiteral("Convertit un document (Word, Excel, PowerPoint, OpenDocument, texte, image…)\n"
                                "en PDF écrit à côté de lui. Les documents Office passent par LibreOffice."),
                 {{QStringLiteral("FICHIER"), QStringLiteral("le document à convertir (il n'est pas modifié)")}},
                 {}});

    c.push_back({QStringLiteral("ocr"),
                 QStringLiteral("OCR des PDF du dossier dans le dossier OCR voisin"),
                 QStringLiteral("OCR en français des PDF du dossier (ceux dont le nom ne finit pas par _ocr.pdf).\n"
                                "Pour chaque PDF, un texte « nom_OCR.txt » et un PDF texte « nom_OCR.pdf » sont\n"
                                "écrits dans le dossier OCR voisin, puis tous les textes de ce dossier sont\n"
                                "réunis dans OCR_FUSION.txt. La progression s'affiche sur la sortie d'erreur,\n"
                                "le bilan sur la sortie standard."),
                 {{QStringLiteral("DOSSIER"), QStringLiteral("le dossier des PDF"), V::Folder}},
                 {}});

    c.push_back({QStringLiteral("searchable"),
                 QStringLiteral("copie cherchable du PDF (couche de texte invisible)"),
                 QStringLiteral("Écrit une copie cherchable du PDF : chaque page est gardée telle quelle et les\n"
                                "pages sans texte reçoivent une couche de texte invisible lue par Tesseract.\n"
                                "Sans SORTIE.pdf, la copie est « nom_CHERCHABLE.pdf » à côté du PDF ; une\n"
                                "SORTIE.pdf existante est refusée. Le chemin écrit est affiché sur la sortie\n"
                                "standard."),
                 {{QStringLiteral("PDF"), QStringLiteral("le PDF source (il n'est pas modifié)")},
                  {QStringLiteral("SORTIE.pdf"), QStringLiteral("la copie à écrire"), V::File, true}},
                 {}});

    c.push_back({QStringLiteral("split"),
                 QStringLiteral("extrait des pages d'un PDF (ex. 1,4,7-9,12)"),
                 QStringLiteral("Extrait du PDF les pages de la liste PAGES dans DOSSIER_SORTIE : un nouveau PDF\n"
                                "par élément de la liste, nommé p3.pdf pour une page seule ou p7-9.pdf pour une\n"
                                "suite de pages. Toute la liste est vérifiée avant d'écrire quoi que ce soit."),
                 {{QStringLiteral("PDF"), QStringLiteral("le PDF source (il n'est pas modifié)")},
                  {QStringLiteral("PAGES"), QStringLiteral("la liste des pages, par exemple 1,4,7-9,12"), V::Text},
                  {QStringLiteral("DOSSIER_SORTIE"), QStringLiteral("le dossier où écrire les extraits"), V::Folder}},
                 {}});

    c.push_back({QStringLiteral("file"),
                 QStringLiteral("range un mail dans le dossier d'un client (JSON)"),
                 QStringLiteral("Range un mail de la boîte configurée comme le bouton « Ranger PJ » de\n"
                                "l'application, sans poser de question : originaux dans ORIG, texte du mail dans\n"
                                "mail_source, PDF dans PDF, puis OCR. Le mail est cherché parmi les plus récents\n"
                                "par son ID (celui qu'affiche la commande mails). Le rapport est écrit en JSON sur\n"
                                "la sortie standard."),
                 {{QStringLiteral("ID"), QStringLiteral("l'identifiant du mail"), V::Text}},
                 {{QStringLiteral("--client"), QStringLiteral("NOM"), QStringLiteral("le client"), V::Text, {}, false, true},
                  {QStringLiteral("--case"), QStringLiteral("NOM"), QStringLiteral("le dossier du client"), V::Text, {}, false, true},
                  {QStringLiteral("--root"), QStringLiteral("DOSSIER"),
                   QStringLiteral("dossier principal du cabinet (par défaut celui de l'application)"), V::Folder},
                  {QStringLiteral("--attachment"), QStringLiteral("NOM"),
                   QStringLiteral("range seulement cette pièce jointe (répétable ; par défaut toutes)"), V::Text, {}, true},
                  {QStringLiteral("--no-mail-text"), {}, QStringLiteral("n'écrit pas le texte du mail")},
                  {QStringLiteral("--no-ocr"), {}, QStringLiteral("ne lance pas l'OCR des PDF du dossier")}}});

    auto text = [](const char* name, const char* value, const char* help) {
        return CliOption{QString::fromUtf8(name), QString::fromUtf8(value), QString::fromUtf8(help)};
    };
    c.push_back({QStringLiteral("pieces"),
                 QStringLiteral("pièces numérotées et tamponnées, et leur bordereau"),
                 QStringLiteral("Numérote et tamponne les FICHIERS de l'affaire, dans l'ordre donné, et écrit leur\n"
                                "bordereau dans un nouveau dossier PIECES/<date> - <n> de l'affaire."),
                 {{QStringLiteral("FICHIER"), QStringLiteral("les pièces, dans l'ordre (chemins depuis le dossier courant ou celui de l'affaire)"),
                   V::File, false, true}},
                 {{QStringLiteral("--case"), QStringLiteral("DOSSIER"), QStringLiteral("le dossier de l'affaire"), V::Folder, {}, false, true},
                  {QStringLiteral("--start"), QStringLiteral("N"),
                   QStringLiteral("numéro de la première pièce (par défaut le suivant de la dernière communication)"), V::Number},
                  {QStringLiteral("--titre"), QStringLiteral("TITRE"),
                   QStringLiteral("titre de la pièce ; la i-ème option va au i-ème fichier (par défaut le nom du fichier)"),
                   V::Text, {}, true},
                  {QStringLiteral("--date"), QStringLiteral("DATE"), QStringLiteral("date de la pièce, même règle"), V::Text, {}, true},
                  {QStringLiteral("--telerecours"), {}, QStringLiteral("ajoute un seul PDF avec un signet par pièce (format Télérecours)")},
                  {QStringLiteral("--rpva"), QStringLiteral("MO"), QStringLiteral("regroupe les pièces en envois RPVA de 4 ou 10 Mo au plus"),
                   V::Text, {QStringLiteral("4"), QStringLiteral("10")}},
                  text("--juridiction", "TEXTE", "juridiction (par défaut celle de la dernière communication)"),
                  text("--rg", "TEXTE", "numéro RG"),
                  text("--demandeur", "TEXTE", "partie demanderesse"),
                  text("--defendeur", "TEXTE", "partie défenderesse"),
                  text("--avocat", "TEXTE", "nom de l'avocat"),
                  text("--barreau", "TEXTE", "barreau de l'avocat"),
                  text("--toque", "TEXTE", "toque de l'avocat"),
                  text("--cabinet", "TEXTE", "cabinet de l'avocat"),
                  text("--lieu", "TEXTE", "lieu du « Fait à » (par défaut la ville du barreau)"),
                  text("--le", "AAAA-MM-JJ", "date de la communication (par défaut aujourd'hui)")}});
    return c;
}

}  // namespace

const std::vector<CliCommand>& cli_commands()
{
    static const std::vector<CliCommand> commands = makeCommands();
    return commands;
}

CliBodies light_cli_bodies()
{
    CliBodies b;
    add_mails_cli_bodies(b);
    return b;
}

}  // namespace brv::app
