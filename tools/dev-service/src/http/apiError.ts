/** A failure with the status and the user-facing text that goes into the `error` field. */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export const errorTexts = {
  badJson: "Некорректный запрос",
  tooLarge: "Слишком большой запрос",
  fileTooLarge: "Файл слишком большой",
  notFound: "Не найдено",
  methodNotAllowed: "Метод не поддерживается",
  unauthorized: "Нужно войти заново",
  forbidden: "Недостаточно прав",
  internal: "Внутренняя ошибка сервера",
} as const;
