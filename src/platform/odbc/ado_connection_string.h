#pragma once
// ADO connection strings (the OLE DB syntax the system composes, such as
// "Provider=SQLNCLI11.1;User ID=sa;password=...;Initial Catalog=ADMDB;
// Data Source=SRV01") and their translation into a DSN-less connection string
// for the FreeTDS ODBC driver.

#include <cstddef>
#include <string>
#include <vector>

namespace torva::platform::odbc {

// One "key=value" piece, key and value as written once trimmed and unquoted.
struct AdoProperty {
  std::u16string key;
  std::u16string value;
  std::size_t offset = 0;  // where the value (or its opening quote) starts
};

// Splits a connection string by the OLE DB rules: pieces separated by ";",
// keys trimmed and compared without regard to case ("==" inside a key stands
// for "="), values trimmed, a value quoted with "..." or '...' (the quote
// doubled inside stands for itself) may hold ";". Empty pieces are skipped.
// Every piece is kept in order, repeated keys included; the last one wins.
// Raises DatabaseError when a piece has no "=" or its quoted value is not
// closed or is followed by anything but blanks.
//
// Errors here and in MapAdoToOdbc name the key (only one this layer knows,
// by its own spelling) and the position (characters counted from 1), never
// any text of the string: it carries the password, and a password with ";",
// "=" or a leading quote spills into the pieces around it.
std::vector<AdoProperty> ParseAdoConnectionString(const std::u16string& text);

// The ODBC connection string (UTF-8) for `driver` (a name registered in
// odbcinst.ini or a path to the driver library) that reaches the same server
// with the same credentials as the ADO string. Raises DatabaseError for a
// string that does not parse, an unknown provider, a data source or port it
// cannot express, or a value the driver cannot be given.
std::string MapAdoToOdbc(const std::u16string& ado, const std::string& driver);

// Where an ADO connection string leads and as whom, for telling the operator
// before anything is changed. It never holds the password.
struct AdoTarget {
  std::u16string server;  // the data source as written
  std::u16string database;
  std::u16string login;  // the user id as written; ignored with integrated security
  bool integrated_security = false;
  std::u16string provider;  // as written, "SQLNCLI11.1"
  std::string tds_version;  // the protocol the provider speaks at most, "7.4"
  std::u16string application;  // the application name, empty when none is given
};
// Raises DatabaseError as MapAdoToOdbc does for a string that does not parse
// or an unknown provider.
AdoTarget DescribeAdoTarget(const std::u16string& ado);

// The ADO string with "Application Name=`name`" added when it names no
// application itself, so that the server shows whose sessions they are.
// Raises DatabaseError for a string that does not parse.
std::u16string WithApplicationName(const std::u16string& ado, const std::u16string& name);

}  // namespace torva::platform::odbc
