{ Morvane for Delphi (and Free Pascal in Delphi mode): the declaration of
  Table_Bina_Ex, exported by Morvane.dll with the cdecl convention (the
  caller removes the arguments). On Windows put the DLL of the program's
  architecture, x86\Morvane.dll or x64\Morvane.dll from the kit, beside the
  program; on Linux the unit names libmorvane.so.1 (Debian package
  libmorvane1).

  Rasters are as include\morvane.h describes them: 8-bit gray rows stored
  bottom-up, each a multiple of 4 bytes; the output rows bottom-up too, one
  bit a pixel, most significant bit leftmost, a set bit white, each row a
  multiple of 4 bytes, and OutputSize exactly OutputStride * RegionHeight. }
unit Morvane;

interface

const
{$IFDEF MSWINDOWS}
  MorvaneDll = 'Morvane.dll';
{$ELSE}
  MorvaneDll = 'libmorvane.so.1';  { Delphi and Free Pascal on Linux }
{$ENDIF}

  RESULT_OK = 1;
  RESULT_BAD_ARGUMENT = -2;
  RESULT_BAD_OUTPUT = -3;
  RESULT_NO_MEMORY = -4;

function Table_Bina_Ex(Image: PByte; ImageStride, ImageHeight, RegionX, RegionY,
  RegionWidth, RegionHeight: Integer; Output: PByte; OutputSize: Cardinal;
  OutputStride, Contrast: Integer): Integer; cdecl;
  external MorvaneDll name 'Table_Bina_Ex';

{ Bytes per output row for a region RegionWidth pixels wide. }
function MorvaneOutputStride(RegionWidth: Integer): Integer;

implementation

function MorvaneOutputStride(RegionWidth: Integer): Integer;
begin
  Result := (RegionWidth + 31) div 32 * 4;
end;

end.
