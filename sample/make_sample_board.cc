// Writes the sample board: DIR/CONFIG.QVL naming the message directory MSGS,
// and DIR/MSGS/MSGBASE.QVL and MSG.TXT. The base shows what a pack does:
// deleted messages (flags 1, 2 and 255), two messages that share lines, a
// text that lies after the next record's, an empty message, lines that no
// message reaches, and a line in code page 437.
//   make_sample_board DIR

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/board_fixture.h"

namespace {

// Code page 437 bytes, spelled out so that this file stays plain ASCII.
#define CP437_N_TILDE "\xA4"
#define CP437_INVERTED_EXCLAMATION "\xAD"
#define CP437_E_ACUTE "\x82"
#define CP437_O_ACUTE "\xA2"

const std::vector<std::string> kLines = {
    /*  0 */ "Bienvenidos al nuevo sistema de mensajes.",
    /*  1 */ "Las areas de archivos abren a las 22:00.",
    /*  2 */ "--- El sysop",
    /*  3 */ "COMPRE RELOJES BARATOS!!!",
    /*  4 */ "Escriba a la casilla 42.",
    /*  5 */ "Reunion de usuarios el sabado.",
    /*  6 */ "Traigan sus disquetes.",
    /*  7 */ "A" CP437_N_TILDE "o nuevo: " CP437_INVERTED_EXCLAMATION "caf" CP437_E_ACUTE
             " y pastel para todos!",
    /*  8 */ "Confirmen en el area General.",
    /*  9 */ "Yo llevo la musica. --- Marta",
    /* 10 */ "Prueba de prueba.",
    /* 11 */ "Linea huerfana: su mensaje se borro con un editor.",
    /* 12 */ "Nadie apunta a esta linea.",
    /* 13 */ "Ni a esta.",
    /* 14 */ "Nuevo archivo en el area 3: JUEGOS.ZIP",
    /* 15 */ "Descarguenlo antes del viernes.",
    /* 16 */ "Este texto va despues del mensaje siguiente",
    /* 17 */ "en MSG.TXT, aunque su registro va antes.",
    /* 18 */ "Mensaje borrado numero tres.",
    /* 19 */ "Nadie lo leera.",
    /* 20 */ "Ultimo mensaje del area General.",
    /* 21 */ "Hasta la proxima.",
    /* 22 */ "Linea suelta al final del archivo.",
};

struct SampleMessage {
  int32_t number;
  uint8_t deleted;
  int16_t start_line;
  int16_t line_count;
  const char* from;
  const char* to;
  const char* subject;
};

const SampleMessage kMessages[] = {
    {1, 0, 0, 3, "Sysop", "Todos", "Bienvenidos"},
    {2, 1, 3, 2, "Vendedor", "Todos", "Oferta"},
    {4, 0, 5, 4, "Sysop", "Todos", "Reuni" CP437_O_ACUTE "n"},
    {5, 0, 6, 4, "Marta", "Sysop", "Re: Reuni" CP437_O_ACUTE "n"},  // shares lines 6-8
    {7, 255, 10, 1, "Sysop", "Sysop", "Prueba"},
    {8, 0, 16, 2, "Luis", "Todos", "Fuera de orden"},  // its text follows the next one's
    {9, 0, 14, 2, "Sysop", "Todos", "Archivos nuevos"},
    {10, 0, 18, 0, "Luis", "Todos", "(sin texto)"},
    {11, 2, 18, 2, "Luis", "Todos", "Borrado"},
    {12, 0, 20, 2, "Sysop", "Todos", "Fin"},
};

// The packer reads nothing between Number and Deleted and carries those
// bytes unchanged. Here they hold the sender, the recipient and the subject
// as length-prefixed texts, so that a dump shows which record is which; the
// rest of the record is zero.
std::string SampleRecord(const SampleMessage& sample) {
  BoardMessage message;
  message.number = sample.number;
  message.deleted = sample.deleted;
  message.start_line = sample.start_line;
  message.line_count = sample.line_count;
  std::string record = MsgRecordBytes(message);
  for (int offset : {140, 141, 142, 145, 146, 149, 150}) record[static_cast<size_t>(offset)] = 0;
  std::fill(record.begin() + 4, record.begin() + 139, '\0');
  auto put_text = [&record](size_t offset, size_t size, const std::string& text) {
    size_t length = std::min(text.size(), size - 1);
    record[offset] = static_cast<char>(length);
    record.replace(offset + 1, length, text.substr(0, length));
  };
  put_text(4, 31, sample.from);
  put_text(35, 31, sample.to);
  put_text(66, 41, sample.subject);
  return record;
}

bool Write(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_board DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string base;
  for (const SampleMessage& message : kMessages) base += SampleRecord(message);
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/MSGS").c_str(), 0755);
  if (!Write(dir + "/CONFIG.QVL", ConfigBytes("MSGS")) || !Write(dir + "/MSGS/MSGBASE.QVL", base) ||
      !Write(dir + "/MSGS/MSG.TXT", TextBytes(kLines))) {
    std::perror(dir.c_str());
    return 1;
  }
  return 0;
}
