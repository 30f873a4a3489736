{ The Delphi unit's test, run by the Windows suite with Free Pascal in
  Delphi mode on Linux (where the unit names libmorvane.so.1): binarizes
  the golden pages (PGM files listed in pages.txt, from
  tests/packaging/golden_pages.sh) through Table_Bina_Ex as Morvane.pas
  declares it and writes each result as PBM, to be compared with the
  stored outputs; then checks a refused call's result code.
    golden_test PAGES_DIR OUT_DIR }
program golden_test;
{$MODE DELPHI}
uses SysUtils, Classes, Morvane;

{ A raw 8-bit PGM, rows bottom-up as the library takes them. }
function ReadPgm(const Path: string; out Width, Height: Integer): TBytes;
var
  Stream: TFileStream;
  Data: TBytes;
  At, Field, Y: Integer;
  Fields: array[0..3] of string;
begin
  Result := nil;
  Stream := TFileStream.Create(Path, fmOpenRead);
  try
    SetLength(Data, Stream.Size);
    Stream.ReadBuffer(Data[0], Length(Data));
  finally
    Stream.Free;
  end;
  At := 0;
  for Field := 0 to 3 do
  begin
    while Data[At] in [9, 10, 13, 32] do Inc(At);
    Fields[Field] := '';
    while not (Data[At] in [9, 10, 13, 32]) do
    begin
      Fields[Field] := Fields[Field] + Chr(Data[At]);
      Inc(At);
    end;
  end;
  Inc(At);
  if (Fields[0] <> 'P5') or (Fields[3] <> '255') then raise Exception.Create(Path + ': not a raw PGM');
  Width := StrToInt(Fields[1]);
  Height := StrToInt(Fields[2]);
  SetLength(Result, Width * Height);
  for Y := 0 to Height - 1 do
    Move(Data[At + Y * Width], Result[(Height - 1 - Y) * Width], Width);
end;

{ PBM: top row first, a set bit black, the bits past the last column 0. }
procedure WritePbm(const Path: string; const Bits: TBytes; Width, Height: Integer);
var
  Stream: TFileStream;
  Header: AnsiString;
  Row: TBytes;
  Stride, RowBytes, Y, I: Integer;
begin
  Stride := MorvaneOutputStride(Width);
  RowBytes := (Width + 7) div 8;
  SetLength(Row, RowBytes);
  Stream := TFileStream.Create(Path, fmCreate);
  try
    Header := AnsiString(Format('P4'#10'%d %d'#10, [Width, Height]));
    Stream.WriteBuffer(Header[1], Length(Header));
    for Y := 0 to Height - 1 do
    begin
      for I := 0 to RowBytes - 1 do Row[I] := not Bits[(Height - 1 - Y) * Stride + I];
      if Width mod 8 <> 0 then
        Row[RowBytes - 1] := Row[RowBytes - 1] and Byte($FF00 shr (Width mod 8));
      Stream.WriteBuffer(Row[0], RowBytes);
    end;
  finally
    Stream.Free;
  end;
end;

var
  Pages: TStringList;
  Fields: TStringList;
  Page, Bits: TBytes;
  Width, Height, X, Y, W, H, Contrast, Stride, Code, I, Failures: Integer;
begin
  Failures := 0;
  Pages := TStringList.Create;
  Fields := TStringList.Create;
  Fields.Delimiter := ' ';
  Pages.LoadFromFile(IncludeTrailingPathDelimiter(ParamStr(1)) + 'pages.txt');
  for I := 0 to Pages.Count - 1 do
  begin
    Fields.DelimitedText := Pages[I];
    Page := ReadPgm(IncludeTrailingPathDelimiter(ParamStr(1)) + Fields[0] + '.pgm', Width, Height);
    X := StrToInt(Fields[1]); Y := StrToInt(Fields[2]);
    W := StrToInt(Fields[3]); H := StrToInt(Fields[4]);
    Contrast := StrToInt(Fields[5]);
    Stride := MorvaneOutputStride(W);
    SetLength(Bits, Stride * H);
    Code := Table_Bina_Ex(@Page[0], Width, Height, X, Y, W, H, @Bits[0], Length(Bits), Stride, Contrast);
    if Code <> RESULT_OK then
    begin
      WriteLn(ErrOutput, 'FAIL: ', Fields[0], ': Table_Bina_Ex returned ', Code);
      Inc(Failures);
      Continue;
    end;
    WritePbm(IncludeTrailingPathDelimiter(ParamStr(2)) + Fields[0] + '.pbm', Bits, W, H);
  end;
  { A region 4 pixels wide, one under the smallest side. }
  Code := Table_Bina_Ex(@Page[0], Width, Height, 0, 0, 4, 8, @Bits[0], 4 * 8, 4, 0);
  if Code <> RESULT_BAD_ARGUMENT then
  begin
    WriteLn(ErrOutput, 'FAIL: a region 4 pixels wide returned ', Code);
    Inc(Failures);
  end;
  WriteLn('Delphi unit: ', Pages.Count, ' golden pages written, ', Failures, ' failed checks');
  if Failures <> 0 then Halt(1);
end.
