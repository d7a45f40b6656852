#ifndef KORVANE_ZIPCRYPTO_P_H
#define KORVANE_ZIPCRYPTO_P_H

#include <QString>
#include <QtGlobal>

struct ZipEntryP;

// Traditional PKWARE encryption. `keys` holds key0, key1, key2; `crcTable`
// is zlib's CRC-32 table.
void initKeys(const QString& password, quint32* keys, const quint32* crcTable);
void updateKeys(quint32* keys, const quint32* crcTable, int c);
int decryptByte(quint32 key2);

// Decrypt or encrypt `length` bytes in place, advancing the keys.
void decryptBytes(quint32* keys, const quint32* crcTable, unsigned char* data, qint64 length);
void encryptBytes(quint32* keys, const quint32* crcTable, unsigned char* data, qint64 length);

// The byte the last decrypted header byte must equal: the high byte of the DOS time when a
// data descriptor follows (the CRC is not known when the header is written), else of the CRC.
int encryptionCheckByte(const ZipEntryP& entry);

// Decrypts the 12-byte encryption header into nothing and gives its last plain byte; the
// header is left as read and the keys end in the state that decrypts the data.
int decryptHeaderCheckByte(quint32* keys, const quint32* crcTable, const unsigned char* header);

// Fills `header` with 10 random bytes and the DOS time's two bytes, encrypted with keys made
// from `password`; the keys end in the state that encrypts the data.
void makeEncryptionHeader(const QString& password, const unsigned char* dosTime, quint32* keys,
                          const quint32* crcTable, unsigned char* header);

#endif
