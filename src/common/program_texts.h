#pragma once
// Every text the program composes for its users, in one place: usage errors,
// the usage text of --help, errors of files, code pages and the registry,
// the console's lines, the checks' findings, the conversion's messages and
// its report. A text with values has numbered places, {1} to {9}, that
// FillText (common/text_utils.h) fills. The texts are in the Spanish of the
// suite's users (UTF-8 source); the only English ones are the platform's
// fixed texts that the suite shows as they are (the first group).
//
// A text is UTF-16 (char16_t) where the system's own code composes it, and
// UTF-8 (char) where it goes to a stream or into an error's what().
//
// Kept in their own headers, as the suite's windows fix them: the boxes'
// "Está seguro de realizar ésta operación" and "Proceso concluido!"
// (conversion/conversion_window.h), "No hay parámetros de conexión" and
// "Error al conectarse al servidor!" (config/connection.h), "ERROR EN LA
// EJECUCION DEL COMANDO" (conversion/batch_execution.h), the path-not-defined
// box (config/config_file.cpp), the splash's texts (common/interface_texts.h,
// app/splash.h, app/startup.h, app/languages.h) and the forms' texts
// (resources/forms).

namespace torva::texts {

// The platform's fixed texts, in English as the suite shows them: a name, the system's reason.
inline constexpr char kCannotCreateFile[] = "Cannot create file \"{1}\". {2}";
inline constexpr char kFailedToGetData[] = "Failed to get data for '{1}'";
inline constexpr char kInvalidDataType[] = "Invalid data type for '{1}'";

// Usage errors of the command line (exit code 2).
inline constexpr char kUnknownOption[] = "opción desconocida: {1} (vea --help)";
inline constexpr char kScriptNeedsFile[] =
    "--script necesita el nombre del archivo que escribe (- para la salida estándar)";
inline constexpr char kScriptNeedsFileNotOption[] =
    "--script necesita el nombre del archivo que escribe, no la opción {1}";
inline constexpr char kOptionNeedsFolder[] = "{1} necesita el nombre de una carpeta";
inline constexpr char kDatabaseNeedsName[] = "--database necesita el nombre de una base de datos";
inline constexpr char kNotADatabaseName[] =
    "--database: \"{1}\" no es un nombre de base de datos válido (una letra o _ al principio, luego "
    "letras, cifras, _, $, @ o #; hasta 128 caracteres)";
inline constexpr char kOneModeOnly[] = "elija solo una de --script, --execute, --rehearse, --preview, --help y --version";
inline constexpr char kYesGoesWith[] = "--yes va con --execute o --rehearse";
inline constexpr char kAgainGoesWith[] = "--again va con --execute o --rehearse";
inline constexpr char kSmallValuesGoesWith[] = "--small-values va con --script, --execute, --rehearse o --preview";
inline constexpr char kDatabaseGoesWith[] = "--database va con --execute, --rehearse o --preview";
inline constexpr char kNoHeaderGoesWith[] = "--no-header va con --preview o --rehearse";
inline constexpr char kOnePassNotWithScript[] =
    "--one-pass no va con --script: el guion es el lote de la conversión tal como lo escribe la ventana";
inline constexpr char kOnePassGoesWith[] = "--one-pass va con --execute, --rehearse o --preview";
inline constexpr char kIncludeNegativesGoesWith[] =
    "--include-negatives va con --small-values y --execute o --rehearse";
inline constexpr char kCannotEnterFolder[] = "No se puede entrar en la carpeta {1}: {2}";
inline constexpr char kNoDisplay[] =
    "No hay pantalla para la ventana (DISPLAY y WAYLAND_DISPLAY no están definidas); sin ella, utilice "
    "--script, --execute, --rehearse o --preview (vea --help)";

// --help and --version: the options and exit codes both programs share, then each one's own.
inline constexpr char kVersionLine[] = "torva-convertidor {1}";
inline constexpr char kUsageOptions[] = R"(Uso: torva-convertidor [OPCIÓN]... [--] [SQLOLEDB]

Convierte cada monto de dinero de la base de datos de TORVA Enterprise del
bolívar anterior al nuevo (dividido entre 100000 y redondeado a dos
decimales). Iniciado sin opciones desde la carpeta de instalación de la
suite, muestra su ventana.

Opciones:
  --script ARCHIVO  escribe el guion de la conversión en ARCHIVO y termina
  --script=ARCHIVO  (no hacen falta ventana, configuración ni servidor);
                    con - como ARCHIVO lo escribe en la salida estándar
  --execute         convierte la base de datos que nombra el TORVA.CFG de la
                    instalación, sin ventana, tras una confirmación en el
                    terminal; antes dice el servidor, la base de datos, el
                    usuario, el proveedor y la variante, y lo que hallaron
                    las comprobaciones (último respaldo completo, otras
                    sesiones en la base de datos, conversiones anteriores,
                    espacio del registro de transacciones)
  --rehearse        ensayo: la conversión entera, como con --execute, y al
                    final la reversión en lugar de la confirmación; dice si
                    se confirmaría y cuánto duró, escribe la tabla de
                    --preview con los totales que dejó el lote y un informe
                    marcado ENSAYO; no cambia nada, pero retiene las tablas
                    mientras dura, por eso pregunta como --execute
  --preview         escribe en la salida estándar una línea por cada tabla y
                    columna que la conversión cambiaría, separada por
                    tabuladores: tabla, columna, filas, total actual, total
                    después de la conversión, bajo una cabecera; el destino
                    y las comprobaciones van a la salida de errores; no
                    cambia nada
  --no-header       con --preview o --rehearse: la tabla sin su cabecera
  --yes             con --execute o --rehearse: no pregunta (las
                    comprobaciones se escriben igual)
  --again           con --execute o --rehearse: convierte aunque la base de
                    datos registre una conversión anterior (lo que divide
                    otra vez cada monto)
  --small-values    con --script, --execute, --rehearse o --preview: los
                    montos menores a 10000 pasan a 0,10 (necesita SQL Server
                    2012 o posterior); eso incluye el cero y todo monto
                    negativo, que cambia de signo. Las comprobaciones los
                    cuentan por columna antes de la pregunta, con una
                    lectura de cada tabla convertida, y la conversión los
                    cuenta otra vez bajo su bloqueo
  --include-negatives
                    con --small-values y --execute --yes: convierte aunque
                    haya montos negativos (sin esta opción se rechaza, con
                    el estado 10)
  --one-pass        con --execute, --rehearse o --preview: una sentencia
                    UPDATE por tabla que fija todas sus columnas, con la
                    misma regla del lote para cada una, en lugar de una por
                    columna: cada tabla se lee, reescribe y registra una vez.
                    Una tabla con un disparador de UPDATE conserva una
                    sentencia por columna. Con --preview, el plan por tabla
                    va a la salida de errores
  --database BASE   con --execute, --rehearse o --preview: el servidor y las
  --database=BASE   credenciales de la configuración, con otra base de datos
                    (por ejemplo una copia restaurada para ensayar); un
                    identificador T-SQL normal: una letra o _ al principio,
                    luego letras, cifras, _, $, @ o #
  -C CARPETA, --directory=CARPETA
                    trabaja como si se hubiera iniciado en CARPETA, que es
                    entonces la carpeta de instalación; varias se toman en
                    orden, cada una relativa a la anterior
  -h, --help        muestra este texto y termina
  --version         muestra la versión y termina
  --                fin de las opciones: nada de lo que sigue es una opción
  SQLOLEDB          (o cualquier comienzo de la palabra, en mayúsculas o
                    minúsculas, con =... detrás o no): conecta por el
                    proveedor de SQL Server anterior

Cualquier otro argumento que empiece por - es un error de uso; los demás
argumentos no se tienen en cuenta. La carpeta de instalación es la carpeta
actual (o la CARPETA de -C).

Mientras corre el lote de --execute o --rehearse, en un terminal, una línea
de la salida de errores dice cada segundo la columna que se convierte (con
--one-pass, la tabla), la parte de las filas ya hecha, el tiempo
transcurrido y el que falta. Ctrl-C durante el lote cancela la sentencia y
revierte la transacción; desde que se envía la confirmación, el programa
espera a conocer el resultado y lo dice.

Si el servidor rechaza la confirmación o la conexión se pierde en ella, el
programa cierra la conexión de la conversión (el servidor termina entonces
su transacción) y busca el registro de la conversión desde una sesión
nueva, que espera a que el registro se pueda leer cinco minutos como mucho
(SET LOCK_TIMEOUT 300000, y el tiempo de espera de la sentencia, 330
segundos); pasado ese tiempo el resultado es desconocido (estado 8) y se
nombra el registro que hay que buscar.

La sesión de la conversión tiene la prioridad de interbloqueo alta
(DEADLOCK_PRIORITY HIGH): si la transacción de un usuario de la suite queda
en un interbloqueo con la conversión, es la del usuario la que se revierte.

Antes de convertir, el lote tiene que llegar a cada tabla de su catálogo:
una tabla cuyo nombre sin esquema lleva a otra para este usuario, un nombre
que está en dos esquemas o un nombre que necesita corchetes hacen rechazar
la conversión antes de bloquear nada, nombrando las tablas. También se
rechaza así en un servidor cuya intercalación distingue mayúsculas y
minúsculas: el lote declara @FieldName y usa @fieldName, y allí no
compilaría (--one-pass y --script no se rechazan).

La comprobación del registro de transacciones compara lo que la conversión
escribiría con el espacio que le queda: lo libre dentro del registro, más lo
que sus archivos pueden crecer hasta su máximo, y los de un mismo volumen,
juntos, hasta el espacio libre de ese volumen. La estimación cuenta, por
sentencia y fila reescrita, un registro de unos 100 bytes y las imágenes
anterior y posterior de cada columna que cambia (5, 9, 13 o 17 bytes según
la precisión del decimal), dos registros por cada fila de un índice no
agrupado que contiene una columna convertida, la reserva que el servidor
guarda para poder revertir (otro tanto) y un 10 % de margen. Con
--preview se dan ambas: una sentencia por columna y --one-pass.

Estado de salida:
  0  hecho (también al cerrar la ventana); un ensayo que se confirmaría
  1  la conversión falló o se rechazó (se nombra el volcado del lote
     fallido), su confirmación no quedó, el guion no se pudo escribir o
     --preview no pudo leer lo que necesitaba
  2  uso incorrecto, o una carpeta de -C en la que no se puede entrar
  3  no hay configuración utilizable: ni TORVA.CFG ni copia en el registro,
     o un TORVA.CFG que no se puede leer, o una copia dañada
  4  no hay conexión con el servidor
  5  la conversión no se confirmó
  6  la base de datos registra una conversión anterior (--again la convierte
     igual)
  7  otra conversión de la base de datos está en curso; no se convirtió nada
  8  la respuesta a la confirmación se perdió y una sesión nueva no pudo leer
     el registro de la conversión (o esperó cinco minutos sin poder leerlo):
     no se sabe si quedó confirmada (búsquelo antes de repetirla)
  9  la carpeta temporal no puede recibir la copia de la configuración
  10  con --small-values y --yes hay montos negativos que pasarían a 0,10
      (--include-negatives los convierte igual), o bajo el bloqueo
      aparecieron más de los que se contaron antes de la pregunta; no se
      convirtió nada
)";
inline constexpr char kLinuxUsage[] = R"(  130, 129  interrumpido (Ctrl-C) o colgado (SIGHUP) durante el lote: la
     sentencia se canceló y la transacción se revirtió; nada quedó
     confirmado

Desde que se envía la confirmación, toda señal que terminaría el programa
(SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGSTKFLT,
SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS y las de tiempo real)
espera a que el resultado se compruebe, se informe y se diga, y una salida
que ya nadie lee (como en ... | true) pierde sus líneas sin terminar el
programa: una conversión confirmada termina con el estado 0.

Sin --script, --execute, --rehearse, --preview, --help ni --version el
programa muestra su ventana, que necesita una pantalla (DISPLAY o
WAYLAND_DISPLAY) y su módulo; sin ellos termina con el estado 2.

Entorno:
  TORVA_ACP          página de códigos ANSI de los archivos de texto (por
                     omisión 1252; 65001 es UTF-8)
  WINEPREFIX         prefijo de Wine que da las letras de unidad y el
                     registro (por omisión ~/.wine); Z: es /
  TORVA_REGISTRY     exportación .reg o system.reg de Wine que se lee como
                     HKEY_LOCAL_MACHINE
  TORVA_ODBC_DRIVER  controlador de unixODBC para SQL Server (por omisión
                     FreeTDS)
  TMPDIR             carpeta temporal (por omisión /tmp)
  QT_QPA_PLATFORM    plataforma de ventanas de Qt (offscreen no necesita
                     pantalla)
  LC_ALL, LC_MESSAGES, LANG, LANGUAGE
                     idioma de los motivos que da el sistema ("No existe el
                     fichero o el directorio"); el guion, la tabla de
                     --preview y los informes no cambian con él
)";
inline constexpr char kWindowsUsage[] = R"(  130  interrumpido (Ctrl-C o Ctrl-Break) durante el lote: la sentencia se
       canceló y la transacción se revirtió; nada quedó confirmado

Sin --script, --execute, --rehearse, --preview, --help ni --version el
programa muestra su ventana.

Lo que lee de Windows:
  registro           la copia de la configuración que guarda la suite, bajo
                     HKEY_LOCAL_MACHINE\Software en la vista de 32 bits,
                     donde la escribe la suite
  TEMP               carpeta temporal (TMP antes, si está definida)
  TORVA_ODBC_DRIVER  controlador ODBC para SQL Server, con el nombre que le
                     da el Administrador de orígenes de datos ODBC; por
                     omisión el más reciente instalado de
                       ODBC Driver 18 for SQL Server
                       ODBC Driver 17 for SQL Server
                     y si no hay ninguno, el que trae Windows,
                       SQL Server
                     que SQLOLEDB toma siempre
Los archivos se escriben en la página de códigos ANSI del sistema.
)";

// The Linux window's module (its own package): missing, or there and unusable.
inline constexpr char kWindowPackageMissing[] =
    "La ventana necesita el paquete torva-convertidor-ventana, que no está instalado (se buscó {1}).\n"
    "Instálelo con: apt-get install torva-convertidor-ventana";
inline constexpr char kWindowModuleNotLoaded[] = "No se pudo cargar el módulo de la ventana {1}: {2}";
inline constexpr char kWindowModuleWithoutEntry[] = "El módulo de la ventana {1} no tiene la entrada {2}.";
inline constexpr char kWindowModuleReinstall[] =
    "Instale de nuevo el paquete torva-convertidor-ventana, de la misma versión que torva-convertidor: "
    "apt-get install --reinstall torva-convertidor-ventana";
inline constexpr char kConsoleModesWithoutWindow[] =
    "Los modos de consola (--script, --preview, --execute; vea --help) funcionan sin él.";

// The script of --script: written to standard output (-), or to a file that
// could not be written (the platform's fixed text follows).
inline constexpr char kCannotWriteScriptToOutput[] = "No se pudo escribir el guion en la salida estándar. {1}";
inline constexpr char kScriptNotWritten[] = "No se pudo escribir el guion de la conversión: {1}";

// Files: what cannot be opened, read or written, and why.
inline constexpr char kCannotOpenFile[] = "No se puede abrir el archivo \"{1}\". {2}";
inline constexpr char kCannotReadFile[] = "No se puede leer el archivo \"{1}\". {2}";
inline constexpr char kCannotWriteFile[] = "No se puede escribir el archivo \"{1}\". {2}";
inline constexpr char kFileTooLarge[] = "No se puede leer el archivo \"{1}\". Tiene {2} bytes; se aceptan como máximo {3}.";
inline constexpr char kMoreThan[] = "más de {1}";
inline constexpr char kNotRegularFile[] = "No es un archivo normal (es una tubería, un dispositivo o un socket).";
inline constexpr char kTooManyTempFiles[] = "Hay demasiados archivos temporales abiertos";
inline constexpr char kCannotCreateTempFile[] = "No se puede crear un archivo temporal en \"{1}\". {2}";
inline constexpr char kCannotWatchConsole[] = "No se puede vigilar la consola para borrar el archivo al final.";
inline constexpr char kCannotSecureFile[] =
    "No se pudo preparar la seguridad que reserva los archivos a su dueño ({1}). {2}";
inline constexpr char kSystemError[] = "Error del sistema {1}.";

// Code pages: TORVA_ACP on Linux, the system's ANSI code page on Windows.
inline constexpr char kCodePageUnsupported[] = "La página de códigos ANSI {1} no se admite";
inline constexpr char kCodePageUnsupportedBecause[] = "La página de códigos ANSI {1} no se admite: {2}";
inline constexpr char kCodePageUnknownToIconv[] = "iconv no conoce la página de códigos ANSI {1}";
inline constexpr char kOnlySingleByteCodePages[] = "solo se admiten UTF-8 (65001) y las páginas de códigos de un byte";
inline constexpr char kCodePageChangesAscii[] =
    "una página de códigos ANSI conserva ASCII en los bytes 00-7F, y esta cambia el byte {1}";
inline constexpr char kCodePageBytesCollide[] = "los bytes {1} y {2} dan el mismo carácter";
inline constexpr char kAcpNotANumber[] = "TORVA_ACP debe ser el número de una página de códigos, no \"{1}\"";
inline constexpr char kTextTooLongToConvert[] = "El texto es demasiado largo para convertirlo";
inline constexpr char kCannotConvertToCodePage[] = "No se puede convertir el texto a la página de códigos {1}";
inline constexpr char kCannotConvertFromCodePage[] = "No se puede convertir el texto desde la página de códigos {1}";

// The Linux program's registry file (a .reg export or Wine's system.reg): why it cannot be read.
inline constexpr char kCannotReadRegistryFile[] = "No se puede leer el archivo del registro \"{1}\": {2}.";
inline constexpr char kRegistryFileNotRegular[] =
    "No se puede leer el archivo del registro \"{1}\": no es un archivo normal (es una tubería, un "
    "dispositivo o un socket).";
inline constexpr char kRegistryFileTooLarge[] =
    "El archivo del registro \"{1}\" es demasiado grande ({2}; un archivo del registro puede tener como "
    "máximo {3} bytes).";
inline constexpr char kByteCount[] = "{1} bytes";
inline constexpr char kRegistryFileUnreadable[] = "El archivo del registro \"{1}\" no se puede leer{2}: {3}.";
inline constexpr char kAtLine[] = " (línea {1})";
inline constexpr char kRegistryHalfCharacter[] = "su texto UTF-16 termina en medio carácter";
inline constexpr char kRegistryEmpty[] = "está vacío";
inline constexpr char kRegistryNoHeader[] = "no empieza con la cabecera de un archivo del registro";
inline constexpr char kRegistryStrayLine[] = "no es una clave, ni un valor, ni un comentario";
inline constexpr char kRegistryKeyNotClosed[] = "el nombre de la clave no tiene el \"]\" de cierre";
inline constexpr char kRegistryKeyNoTime[] = "tras el nombre de la clave viene algo que no es una hora";
inline constexpr char kRegistryKeyTooDeep[] = "la clave tiene más de {1} niveles, más de los que admite un registro";
inline constexpr char kRegistryBackslashEndsLine[] = "una barra invertida termina la línea dentro de un nombre o una cadena";
inline constexpr char kRegistryBadEscape[] = "tras \\x no viene una cifra hexadecimal";
inline constexpr char kRegistryStringNotClosed[] = "una cadena no tiene comillas de cierre";
inline constexpr char kRegistryValueBeforeKey[] = "un valor viene antes de cualquier clave";
inline constexpr char kRegistryNoEquals[] = "tras el nombre del valor no viene \"=\"";
inline constexpr char kRegistryTextAfterString[] = "hay texto tras las comillas de cierre";
inline constexpr char kRegistryBadDword[] = "un valor dword necesita de una a ocho cifras hexadecimales";
inline constexpr char kRegistryNoColonAfterHex[] = "tras hex(...) no viene \":\"";
inline constexpr char kRegistryNoStringAfterStr[] = "tras str(...): no viene una cadena entre comillas";
inline constexpr char kRegistryUnknownData[] = "los datos del valor no tienen ninguna forma conocida";
inline constexpr char kRegistryTypeTooLong[] = "el número del tipo del valor es demasiado largo";
inline constexpr char kRegistryTypeNotHex[] = "el tipo del valor no es un número hexadecimal entre paréntesis";
inline constexpr char kRegistryHexPastEnd[] = "los datos hex siguen más allá del final del archivo";
inline constexpr char kRegistryHexNotByte[] = "los datos hex contienen algo que no es un byte";

// The suite's copy of the configuration in the registry.
inline constexpr char kInitOffsetOutOfRange[] =
    "La copia en el registro tiene un \"Init Offset\" de {1}, fuera del intervalo de 0 a {2}";

// The console modes: what the terminal is told besides the window's boxes.
inline constexpr char kTempFolderUnusable[] = "No se pudo usar la carpeta temporal para leer la configuración: {1}";
inline constexpr char kNoUsableConfiguration[] = "No hay una configuración utilizable: {1}";
inline constexpr char kAlreadyConvertedCancelled[] =
    "Conversión cancelada: esta base de datos ya fue convertida (--again la convierte otra vez).";
inline constexpr char kNotConfirmedCancelled[] = "Conversión cancelada: no se confirmó (--yes confirma sin preguntar).";
inline constexpr char16_t kRehearsalConfirmation[] =
    u"Ensayo: la conversión se ejecuta entera y se revierte al final; mientras dura, las tablas que "
    u"convierte quedan bloqueadas para los demás. ¿Realizar el ensayo?";
inline constexpr char kRehearsalDuration[] = "Duración del ensayo: {1}.";
inline constexpr char kBatchDumpedTo[] = "Lote guardado en: {1}";
inline constexpr char kReportWrittenTo[] = "Informe de la conversión: {1}";
inline constexpr char kReportNotWritten[] = "No se pudo escribir el informe de la conversión: {1}";
inline constexpr char kPreviewCannotRead[] = "--preview no pudo leer {1}:\n{2}";
// The table of --preview and --rehearse on standard output: its header
// names the columns for whoever reads it as data.
inline constexpr char kPreviewTableHeader[] = "tabla\tcolumna\tfilas\ttotal_actual\ttotal_despues";
// The question of a box asked on the terminal, and its answer.
inline constexpr char kConsoleChoice[] = " (s/n): ";
inline constexpr char kConsoleChoiceDefaultNo[] = " (s/N): ";

// The target: where the console modes are about to work.
inline constexpr char16_t kTargetServer[] = u"Servidor: {1}";
inline constexpr char16_t kTargetDatabase[] = u"Base de datos: {1}";
inline constexpr char16_t kTargetLogin[] = u"Usuario: {1}";
inline constexpr char16_t kTargetIntegratedSecurity[] = u"Usuario: seguridad integrada de Windows";
inline constexpr char16_t kTargetProvider[] = u"Proveedor: {1}";
inline constexpr char16_t kTargetProviderHow[] = u"Proveedor: {1} ({2})";
inline constexpr char16_t kTargetDriver[] = u"controlador {1}";
inline constexpr char16_t kTargetApplication[] = u"Aplicación: {1}";
inline constexpr char16_t kTargetServerVersion[] = u"Versión de SQL Server: {1}";
inline constexpr char16_t kTargetSmallValues[] = u"Variante: menores (valores menores a 10,000 a 0,10)";
inline constexpr char16_t kTargetPlainVariant[] = u"Variante: normal";
// What the console modes say of a configuration that lacks what the
// connection needs, before the opening is tried, and of one not found.
inline constexpr char16_t kConfigWithoutSection[] = u"TORVA.CFG no tiene la sección [{1}]";
inline constexpr char16_t kConfigWithoutKey[] = u"TORVA.CFG no tiene {1}";
inline constexpr char16_t kConfigWithoutTempo[] = u"TORVA.CFG no tiene Tempo: el informe y el volcado van a {1}";
inline constexpr char16_t kConfigNotFound[] =
    u"No se encontró TORVA.CFG en {1} ni la copia de la configuración en el registro (HKEY_LOCAL_MACHINE\\{2}); "
    u"inicie el programa en la carpeta de instalación de la suite o nómbrela con -C CARPETA";
// The details of a failed opening: what was tried, never the password.
inline constexpr char16_t kConnectionTried[] = u"Se intentó conectar con:";
inline constexpr char16_t kConnectionReason[] = u"Motivo: {1}";
inline constexpr char16_t kTargetUnreadable[] = u"Destino: no se pudo leer la cadena de conexión: {1}";
inline constexpr char16_t kFindingsHeading[] = u"Comprobaciones:";

// The checks before a conversion: one finding each, a risk or none.
inline constexpr char16_t kRiskMark[] = u"RIESGO: {1}";
inline constexpr char16_t kNoRiskMark[] = u"Sin riesgo: {1}";
inline constexpr char16_t kUnverified[] = u"{1}: no se pudo verificar: {2}";
inline constexpr char16_t kRiskWarningHeading[] = u"Antes de convertir se encontraron estos riesgos:";
inline constexpr char16_t kRiskWarningQuestion[] = u"¿Desea continuar de todos modos?";
inline constexpr char16_t kBackupSubject[] = u"Respaldo";
inline constexpr char16_t kNoFullBackup[] = u"La base de datos no tiene ningún respaldo completo.";
inline constexpr char16_t kLastBackup[] = u"El último respaldo completo terminó el {1}{2}.";
inline constexpr char16_t kLastBackupBeforeConversion[] =
    u"El último respaldo completo terminó el {1}{2}, antes de la última conversión ({3}).";
inline constexpr char16_t kLastBackupOld[] = u"El último respaldo completo terminó el {1}{2}, hace más de 24 horas.";
inline constexpr char16_t kBackupWentTo[] = u" en {1}";
inline constexpr char16_t kBackupCopyOnly[] = u" (de solo copia)";
inline constexpr char kBackupDateUnclear[] = "el servidor dio una fecha que no se entiende ({1}, {2})";
inline constexpr char16_t kSessionsSubject[] = u"Otras sesiones";
inline constexpr char kNoViewServerState[] = "el usuario no tiene el permiso VIEW SERVER STATE";
inline constexpr char16_t kNoOtherSessions[] = u"No hay otras sesiones en la base de datos.";
inline constexpr char16_t kOneOtherSession[] = u"Hay {1} sesión más en la base de datos:";
inline constexpr char16_t kOtherSessions[] = u"Hay {1} sesiones más en la base de datos:";
inline constexpr char16_t kSessionLine[] = u"login {1}, equipo {2}, programa {3}";
inline constexpr char16_t kMoreSessions[] = u"y {1} más";
inline constexpr char16_t kConversionsSubject[] = u"Conversiones anteriores";
inline constexpr char kConversionRunningReason[] = "otra conversión de esta base de datos está en curso";
inline constexpr char16_t kNoEarlierConversions[] = u"No hay conversiones anteriores de esta base de datos.";
inline constexpr char16_t kEarlierConversions[] = u"Esta base de datos ya fue convertida:";
inline constexpr char16_t kEarlierConversionLine[] = u"{1}, variante {2}, login {3}, equipo {4}, versión {5}";
inline constexpr char16_t kEarlierConversionRaw[] = u"{1} ({2})";
inline constexpr char16_t kLogSubject[] = u"Registro de transacciones";
inline constexpr char kLogSizeNotGiven[] = "el servidor no dio los archivos del registro";
inline constexpr char kNoVolumeStats[] = "SQL Server {1} no ofrece sys.dm_os_volume_stats";
inline constexpr char kLogUsedUnknown[] =
    "el servidor no dio el espacio usado del registro (ni sys.dm_db_log_space_usage, que pide el permiso VIEW "
    "SERVER STATE, ni FILEPROPERTY de sus archivos)";
inline constexpr char kLogGrowthUnknown[] =
    "un archivo del registro crece sin límite propio y no se pudo leer el espacio libre de su volumen: {1}";
inline constexpr char16_t kLogNeeds[] =
    u"{1}: la conversión escribiría unos {2} de registro en una sola transacción ({3}, con la reserva para "
    u"revertirla)";
inline constexpr char16_t kLogPerColumnWay[] = u"una sentencia por columna";
inline constexpr char16_t kLogOnePassWay[] = u"una sentencia por tabla, --one-pass";
inline constexpr char16_t kLogNeedsBoth[] =
    u"{1}: la conversión escribiría unos {2} de registro en una sola transacción con el lote (una sentencia por "
    u"columna) y unos {3} con --one-pass (una por tabla), con la reserva para revertirla";
inline constexpr char16_t kLogRoom[] = u"; el registro tiene {1}, {2} libres, y puede crecer {3} más";
inline constexpr char16_t kLogRecovery[] = u"; recuperación {1}, espera para reutilizarse: {2}.";
inline constexpr char16_t kLogFits[] = u" Caben: hay sitio para {1}.";
inline constexpr char16_t kLogTooSmall[] =
    u" No caben: solo hay sitio para {1}; la conversión fallaría al llenarlo (error 9002) y se revertiría "
    u"entera, con las tablas bloqueadas mientras tanto.";
inline constexpr char16_t kLogOnePassFits[] = u" Con --one-pass cabrían.";
inline constexpr char16_t kLogBackupFirst[] =
    u" El registro espera una copia de seguridad (LOG_BACKUP): haga BACKUP LOG antes de convertir; la "
    u"transacción de la conversión retiene todo lo que escribe hasta confirmarse, así que solo cuenta el "
    u"espacio que se libere antes de empezar.";
inline constexpr char16_t kLogWaitsFor[] =
    u" El registro no se reutiliza hasta que termine la espera {1}: solo cuenta el espacio que se libere antes "
    u"de empezar.";
inline constexpr char16_t kLogAccelerated[] =
    u"{1}: la base de datos usa la recuperación acelerada: el registro puede truncarse durante la transacción y "
    u"las versiones de las filas crecen en los archivos de datos, así que no se estima el registro; compruebe "
    u"el espacio libre de los archivos de datos.";
inline constexpr char16_t kMegabytes[] = u"{1} MB";
inline constexpr char16_t kSmallAmountsSubject[] = u"Montos menores a 10000";
inline constexpr char16_t kSmallAmountsFinding[] = u"Con --small-values {1}";
inline constexpr char16_t kSmallAmounts[] =
    u"pasan a 0,10 sin dividirse los montos negativos ({1}; cambian de signo), los ceros ({2}) y los demás "
    u"montos menores a 10000 ({3})";
inline constexpr char16_t kSmallAmountsLine[] = u"{1}.{2}: negativos {3}, ceros {4}, menores a 10000 {5}";
inline constexpr char kSmallAmountsNotGiven[] = "el servidor no dio las cuentas de una tabla";

// The plan of --preview --one-pass: a line per table.
inline constexpr char16_t kPlanHeading[] = u"Plan de --one-pass (una sentencia UPDATE por tabla):";
inline constexpr char16_t kPlanLine[] = u"{1}.{2}: columnas {3}; {4} filas; {5}";
inline constexpr char16_t kPlanOneStatement[] = u"1 sentencia";
inline constexpr char16_t kPlanOneStatementTrigger[] = u"1 sentencia (la tabla tiene el disparador de UPDATE {1})";
inline constexpr char16_t kPlanStatementPerColumn[] =
    u"{1} sentencias, una por columna, porque la tabla tiene el disparador de UPDATE {2}";
inline constexpr char16_t kFeatureRowversion[] = u"su columna rowversion";
inline constexpr char16_t kFeatureChangeTracking[] = u"el seguimiento de cambios";
inline constexpr char16_t kFeatureChangeDataCapture[] = u"la captura de datos modificados (CDC)";
inline constexpr char16_t kFeatureTemporal[] = u"el historial de la tabla temporal";
inline constexpr char16_t kFeaturesSeeOneChange[] =
    u"con --one-pass, {1} registran un cambio por fila en lugar de uno por columna";

// The conversion's refusals, failures and outcomes: a box in the window, a line on the console.
inline constexpr char16_t kRehearsed[] =
    u"Ensayo: la conversión se confirmaría. Se revirtió al final: ningún monto cambió.";
inline constexpr char16_t kConversionRunning[] =
    u"Conversión rechazada: otra conversión de esta base de datos está en curso "
    u"(el bloqueo de aplicación está tomado). No se convirtió nada.";
inline constexpr char16_t kAlreadyConverted[] =
    u"Conversión rechazada: esta base de datos ya fue convertida ({1}). Convertirla otra vez dividiría de "
    u"nuevo cada monto. No se convirtió nada.";
inline constexpr char16_t kRecordRefused[] =
    u"Conversión rechazada: el servidor no permitió registrar la conversión en la base de datos {1}{2}. "
    u"No se convirtió nada.\nMotivo: {3}";
inline constexpr char16_t kRecordNeedsAlter[] =
    u" (hace falta el permiso ALTER sobre la base de datos, que tiene db_owner)";
inline constexpr char16_t kTableLocked[] =
    u"Conversión rechazada: otra sesión tiene bloqueada la tabla {1} y no la liberó en {2} segundos. No se "
    u"convirtió nada; repita la conversión cuando esa sesión termine.\nMotivo: {3}";
inline constexpr char16_t kInterrupted[] =
    u"Conversión interrumpida: no se confirmó nada; la transacción fue revertida.";
// Said once, at the first interrupt the console holds after the commit (a
// signal handler writes it as it is).
inline constexpr char kInterruptHeld[] =
    "Interrupción recibida: la conversión ya se está confirmando; el programa termina cuando sepa el "
    "resultado.";
inline constexpr char kConnectionClosed[] =
    "Conversión interrumpida: la conexión se cerró sin confirmar; el servidor revierte la transacción.";
inline constexpr char16_t kTotalsDiffer[] =
    u"Conversión revertida: los totales no cuadran en {1}. Causas típicas: un trigger de la tabla u otra "
    u"sesión que modificó montos durante la conversión. No se confirmó ningún cambio.";
inline constexpr char16_t kRowsDiffer[] = u"{1} (filas: antes {2}, después {3})";
inline constexpr char16_t kTotalDiffers[] = u"{1}.{2} (esperado {3}, obtenido {4})";
inline constexpr char16_t kMoreDifferences[] = u"y {1} diferencias más";
inline constexpr char16_t kTransactionState[] =
    u"Conversión revertida: antes de confirmar, el servidor tenía @@TRANCOUNT = {1} y XACT_STATE() = {2}; "
    u"solo se confirma una transacción de un nivel que se pueda confirmar (1 y 1). No se confirmó ningún "
    u"cambio.";
inline constexpr char16_t kCommitLost[] = u"Se perdió la conexión durante la confirmación";
inline constexpr char16_t kCommitRefused[] = u"El servidor rechazó la confirmación ({1})";
inline constexpr char16_t kCommitAcknowledged[] = u"El servidor aceptó la confirmación";
inline constexpr char16_t kCommitUnknown[] =
    u"{1}, y no se pudo comprobar desde una sesión nueva si la conversión quedó confirmada. Antes de "
    u"repetirla, busque el registro {2} en las propiedades extendidas de la base de datos.";
inline constexpr char16_t kCommitStillBlocked[] =
    u"{1}, y una sesión nueva esperó {3} minutos el registro {2} sin poder leerlo: la transacción de la "
    u"conversión seguía abierta en el servidor. No se sabe si quedó confirmada; antes de repetirla, busque el "
    u"registro {2} en las propiedades extendidas de la base de datos.";
inline constexpr char16_t kNotCommitted[] =
    u"{1}, pero la conversión NO quedó confirmada: ningún monto cambió (una sesión nueva no encuentra el "
    u"registro {2}).";
inline constexpr char16_t kCommittedAfterAll[] = u"{1}, pero la conversión SÍ quedó confirmada (registro {2}).";
inline constexpr char16_t kVariantRefused[] =
    u"Conversión rechazada: la variante de valores menores a 10,000 usa la función IIF, que SQL Server {1} "
    u"no tiene (existe desde SQL Server 2012, versión 11). Convierta sin esa variante o en un servidor más "
    u"reciente. No se convirtió nada.";
inline constexpr char16_t kNothingToConvert[] =
    u"No hay columnas que convertir en {1}: ninguna tabla de usuario cuyo nombre empiece por SA o SB tiene "
    u"columnas decimal que el lote convierta. ¿Es la base de datos de TORVA Enterprise?";
inline constexpr char16_t kCaseSensitiveCollation[] =
    u" La intercalación de la base de datos, {1}, distingue mayúsculas y minúsculas: el lote busca las "
    u"tablas con LIKE 'sa%' y no encuentra las de la suite, que están en mayúsculas.";
inline constexpr char16_t kNothingConverted[] = u" No se convirtió nada.";
inline constexpr char16_t kServerCollationRefused[] =
    u"Conversión rechazada: la intercalación del servidor, {1}, distingue mayúsculas y minúsculas en los "
    u"nombres de variables y cursores, y el lote declara @FieldName y usa @fieldName, declara el cursor "
    u"MCursorCA y lo abre como McursorCA: no se compilaría. No se bloqueó ni se convirtió nada; --one-pass, que "
    u"no usa variables ni cursores, sí se puede ejecutar.";
inline constexpr char16_t kNegativesGrew[] =
    u"Conversión rechazada: bajo el bloqueo hay más montos negativos que los que se contaron antes de la "
    u"pregunta ({1}); con --small-values pasarían a 0,10 sin que nadie los hubiera visto. No se convirtió "
    u"nada; revíselos y repita la conversión.";
inline constexpr char16_t kNegativesGrewIn[] = u"{1}.{2}: antes {3}, ahora {4}";
inline constexpr char16_t kNegativesNeedConsent[] =
    u"Conversión rechazada: con --small-values, los montos negativos ({1}: saldos a favor, notas de crédito) "
    u"pasarían a 0,10 y cambiarían de signo. Revíselos con --preview --small-values; para convertir igual, "
    u"agregue --include-negatives. No se convirtió nada.";
inline constexpr char16_t kNegativesNotCounted[] =
    u"Conversión rechazada: con --small-values no se pudieron contar los montos negativos, que pasarían a "
    u"0,10 y cambiarían de signo. Para convertir igual, agregue --include-negatives. No se convirtió nada.";
// The batch writes table and column names bare, as the login's default schema resolves them.
inline constexpr char16_t kNamesRefused[] =
    u"Conversión rechazada: el lote nombra las tablas y columnas sin esquema ni corchetes, y así no llegaría "
    u"a las que lista su catálogo: {1}. No se convirtió nada.";
inline constexpr char16_t kNamesWouldBeRefused[] =
    u"La conversión se rechazaría: el lote nombra las tablas y columnas sin esquema ni corchetes, y así no "
    u"llegaría a las que lista su catálogo: {1}.";
inline constexpr char16_t kNameInSchemas[] =
    u"la tabla {1} está en los esquemas {2} (el lote convertiría dos veces la que su nombre alcanza y "
    u"ninguna vez las otras)";
inline constexpr char16_t kNameNeedsQuoting[] = u"{1} necesita corchetes: no es un identificador normal de T-SQL";
inline constexpr char16_t kNameResolvesElsewhere[] =
    u"{1}: para este usuario el nombre {2} sin esquema no lleva a esa tabla (su esquema por omisión es otro)";
inline constexpr char kColumnTypeNotFound[] = "No se encontró el tipo de la columna {1}.{2}";
inline constexpr char kNoLockAnswer[] = "El servidor no dio el resultado del bloqueo de aplicación (\"{1}\")";
inline constexpr char kServerTimeUnclear[] = "El servidor dio una hora que no se entiende: \"{1}\"";
inline constexpr char16_t kCatalogueSubject[] = u"el catálogo de las columnas que se convierten";
inline constexpr char16_t kTableTotalsSubject[] = u"los totales de la tabla {1}";
inline constexpr char16_t kAllTotalsSubject[] = u"los totales de las tablas";
inline constexpr char16_t kPlanSubject[] = u"los disparadores y las propiedades de las tablas";

// The progress of the batch on a terminal and in the progress window.
inline constexpr char kElapsed[] = "Convirtiendo... {1}";
inline constexpr char16_t kProgress[] =
    u"Convirtiendo {1}.{2}: columna {3} de {4}, {5} % de las filas, {6} transcurrido";
inline constexpr char16_t kProgressTable[] =
    u"Convirtiendo {1}: tabla {2} de {3}, {4} % de las filas, {5} transcurrido";
inline constexpr char16_t kProgressLeft[] = u", faltan ~{1}";
inline constexpr char16_t kProgressNotPermitted[] = u"sin permiso {1}: se muestra solo el tiempo";
inline constexpr char16_t kProgressUnreadable[] = u"no se pudo leer el avance en el servidor: se muestra solo el tiempo";

// The report of a conversion, beside the dump in the Tempo folder.
inline constexpr char16_t kReportRehearsal[] =
    u"ENSAYO: la conversión se ejecutó entera y se revirtió al final; ningún monto cambió. Los totales "
    u"después son los que dejaría.";
inline constexpr char16_t kReportTitle[] =
    u"Conversión de bolívares: montos divididos entre 100000, redondeados a 2 decimales";
inline constexpr char16_t kReportServer[] = u"Servidor: {1}";
inline constexpr char16_t kReportDatabase[] = u"Base de datos: {1}";
inline constexpr char16_t kReportLogin[] = u"Usuario: {1}";
inline constexpr char16_t kReportHost[] = u"Equipo: {1}";
inline constexpr char16_t kReportVariant[] = u"Variante: {1}";
inline constexpr char16_t kReportSmallValuesVariant[] = u"Variante: {1} (montos menores a 10000 pasan a 0,10)";
inline constexpr char16_t kReportPerColumn[] = u"Sentencias: una UPDATE por columna (el lote)";
inline constexpr char16_t kReportOnePass[] = u"Sentencias: una UPDATE por tabla (--one-pass)";
inline constexpr char16_t kReportTriggerNote[] =
    u"{1}.{2}: una UPDATE por columna, porque tiene el disparador de UPDATE {3}";
inline constexpr char16_t kReportFeaturesNote[] = u"{1}.{2}: {3}";
inline constexpr char16_t kReportSmallAmounts[] = u"Montos menores a 10000 contados antes de la pregunta: {1}.";
inline constexpr char16_t kReportSmallAmountsHeader[] = u"Tabla\tColumna\tNegativos\tCeros\tMenores a 10000";
inline constexpr char16_t kReportStarted[] = u"Inicio: {1}";
inline constexpr char16_t kReportFinished[] = u"Fin: {1}";
inline constexpr char16_t kReportRecord[] = u"Registro en la base de datos: {1}";
// A rehearsal's record went with its rollback: it names the one a
// conversion would write, so nobody looks for it in the database.
inline constexpr char16_t kReportRehearsalRecord[] =
    u"Registro que escribiría la conversión: {1} (el del ensayo se revirtió con todo lo demás)";
inline constexpr char16_t kReportTableHeader[] = u"Tabla\tColumna\tFilas\tTotal antes\tTotal después";
inline constexpr char kReportsExist[] = "Ya existen {1} informes de conversiones iniciadas en el mismo segundo.";

// The connection string and the ODBC layer; the driver's words follow "SQLSTATE ..., error ...:".
inline constexpr char kConnectionStringFormat[] = "Formato de cadena de conexión no válido: {1} ({2})";
inline constexpr char kConnectionStringPlace[] = "posición {1}";
inline constexpr char kConnectionStringKeyPlace[] = "\"{1}\", posición {2}";
inline constexpr char kMissingEquals[] = "falta \"=\"";
inline constexpr char kMissingKey[] = "falta la clave";
inline constexpr char kQuotesNotClosed[] = "comillas sin cerrar";
inline constexpr char kTextAfterQuotes[] = "texto tras las comillas de cierre";
inline constexpr char kProviderNotSupported[] = "Proveedor de la cadena de conexión no admitido ({1})";
inline constexpr char kProviderNameNotSupported[] = "Proveedor de la cadena de conexión no admitido: \"{1}\"";
inline constexpr char kInvalidConnectionValue[] = "Valor no válido en la cadena de conexión ({1})";
inline constexpr char kInvalidConnectionValueOf[] = "Valor no válido para \"{1}\" en la cadena de conexión: \"{2}\"";
inline constexpr char kDataSourceFault[] = "{1} en el origen de datos ({2})";
inline constexpr char kProtocolNotSupported[] = "Protocolo de red no admitido";
inline constexpr char kInvalidPort[] = "Puerto no válido";
inline constexpr char kValueHoldsBraceSemicolon[] =
    "Un valor de la cadena de conexión contiene \"};\", que el controlador ODBC no admite ({1})";
inline constexpr char kOdbcNoDetails[] = "El controlador ODBC no dio detalles del error ({1})";
inline constexpr char kOdbcManagerNotStarted[] = "No se pudo iniciar el gestor de controladores ODBC";
inline constexpr char kOdbcEnvironmentNotStarted[] = "No se pudo iniciar el entorno ODBC";
inline constexpr char kLoginTimedOut[] =
    "El servidor no respondió al inicio de sesión en {1} segundos (tiempo de espera agotado)";
inline constexpr char kCannotConnect[] = "No se pudo conectar con la base de datos (SQLDriverConnect)";
inline constexpr char kResultCountDiffers[] = "El servidor dio {1} resultados a un lote de {2} consultas";
inline constexpr char kForeignConnection[] = "La conexión no es de este controlador de base de datos";
inline constexpr char kConnectionNotOpen[] = "La conexión con el servidor no está abierta";
inline constexpr char kDiagnosticLine[] = "SQLSTATE {1}, error {2}: {3}";
inline constexpr char kOneMoreMessage[] = "... y 1 mensaje más";
inline constexpr char kMoreMessages[] = "... y {1} mensajes más";

// The windows: the boxes' captions and buttons, and the style.
inline constexpr char16_t kInformationCaption[] = u"Información";
inline constexpr char16_t kErrorCaption[] = u"Error";
inline constexpr char16_t kConfirmationCaption[] = u"Confirmación";
inline constexpr char16_t kWarningCaption[] = u"Advertencia";
inline constexpr char16_t kYesButton[] = u"&Sí";
inline constexpr char16_t kNoButton[] = u"&No";
inline constexpr char16_t kOkButton[] = u"Aceptar";
inline constexpr char kStyleNotFound[] = "No se encontró el estilo '{1}'";

// A fault of the program itself: a platform service used before it was installed.
inline constexpr char kServiceNotInstalled[] = "error interno: el servicio de plataforma '{1}' no está instalado";

}  // namespace torva::texts
